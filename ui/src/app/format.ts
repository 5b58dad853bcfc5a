// Number formats of the page that are the same in both languages.

const MIB = 1_048_576;
const KIB = 1024;

/** "1.5 MB" from one MiB up (one decimal, halves up), else whole KB, at least 1. */
export function formatSize(bytes: number): string {
  if (bytes >= MIB) {
    // Integer arithmetic keeps halves exact: 1.25 MiB must round to 1.3.
    const tenths = Math.floor((bytes * 10 + MIB / 2) / MIB);
    return `${Math.floor(tenths / 10)}.${tenths % 10} MB`;
  }
  return `${Math.max(1, Math.floor((bytes + KIB / 2) / KIB))} KB`;
}

/** Percentage for the progress bar: value × 100 rounded to a whole number, halves up. */
export function roundedPercent(value: number): number {
  return Math.floor(value * 100 + 0.5);
}
