/** Why a call failed. */
export type TessalyErrorKind =
    /** The service answered with an error: an error envelope or an HTTP error status. */
    | "service"
    /** No answer within the call's time-out. */
    | "timeout"
    /** The caller's signal cancelled the call. */
    | "aborted"
    /** The service could not be reached (not running, port blocked, certificate not trusted). */
    | "network"
    /**
     * The browser kept this page from reaching the service on this computer
     * until the user allows it (Local Network Access in Chromium-based browsers).
     */
    | "local-network-access"
    /**
     * The service runs but does not accept calls from this page's origin
     * (its TESSALY_ALLOWED_ORIGINS, or the user's answer when it asks).
     */
    | "origin-refused"
    /** The answer was not what the service sends (not JSON, wrong shape). */
    | "response";

/**
 * The one error type of the client. For an error envelope of the plugin routes
 * `status` is the envelope's code (4000, or 5000 for the weight); for the
 * plain routes it is the HTTP status; for failures without an answer it is 0.
 */
export class TessalyError extends Error {
    override readonly name = "TessalyError";

    constructor(
        message: string,
        readonly kind: TessalyErrorKind,
        /** Envelope code or HTTP status, 0 without an answer. */
        readonly status: number,
        /** Method and path of the call, for example "GET /api/GetDpi". */
        readonly route: string,
        /** HTTP status of the answer, when there was one. */
        readonly httpStatus?: number,
        /** The decoded answer, when there was one. */
        readonly body?: unknown,
        options?: { cause?: unknown },
    ) {
        super(message, options);
    }
}
