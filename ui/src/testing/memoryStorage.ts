/** An in-memory storage; `broken` makes every access throw, as a locked-down web view does. */
export function memoryStorage(entries: Record<string, string> = {}, broken = false): Storage {
  const data = new Map(Object.entries(entries));
  const guard = () => {
    if (broken) throw new Error('storage unavailable');
  };
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    key: (index) => [...data.keys()][index] ?? null,
    getItem: (key) => (guard(), data.get(key) ?? null),
    setItem: (key, value) => (guard(), void data.set(key, value)),
    removeItem: (key) => void data.delete(key),
  };
}
