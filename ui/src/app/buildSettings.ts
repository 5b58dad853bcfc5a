// Settings fixed when the page is built; the native build passes the same values it compiles in.

declare const __NUVREL_SUBMISSION_HOST__: string;

/** Host (and port, when not the default) of the submission server that `submit_signatures` posts to. */
export const SUBMISSION_HOST: string = __NUVREL_SUBMISSION_HOST__;
