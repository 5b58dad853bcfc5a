/** Display text of a rejection: an error's message, else the rejected value as text (a native error text as is). */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  try {
    return String(failure);
  } catch {
    return Object.prototype.toString.call(failure);
  }
}
