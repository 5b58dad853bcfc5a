// The build settings the page is compiled with, shared by the Vite and Vitest configurations and the
// browser tests. The native build passes its own cache value; the fallback is that value's default, for a
// page built on its own.

const submissionBaseUrl = process.env.NUVREL_SUBMISSION_BASE_URL ?? 'https://logs.nuvrel.example';

/** Host (with a port that is not the default) of the submission server; a bad address stops the build. */
export const SUBMISSION_HOST = new URL(submissionBaseUrl).host;

export const buildDefines = {
  __NUVREL_SUBMISSION_HOST__: JSON.stringify(SUBMISSION_HOST),
};
