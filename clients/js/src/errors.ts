/** Why a call failed, broadly. `code` (see TessalyErrorCode) says exactly. */
export type TessalyErrorKind =
    /** The service answered with an error: an error envelope or an HTTP error status. */
    | "service"
    /**
     * The service wants a token and the call carried none, or a wrong one
     * (HTTP 401, or the envelope message "unauthorized"): set `token`.
     */
    | "unauthorized"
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
     * (its TESSALY_ALLOWED_ORIGINS, or the user's answer when it asks): HTTP 403.
     */
    | "origin-refused"
    /** The answer was not what the service sends (not JSON, wrong shape). */
    | "response";

/**
 * What went wrong, for programs: one value per cause. The client README has
 * the table of codes, what each means and what to do.
 */
export type TessalyErrorCode =
    | "unauthorized"
    | "origin-refused"
    | "misdirected"
    | "bad-request"
    | "body-too-large"
    | "printer-not-found"
    | "job-not-found"
    | "job-ended"
    | "job-failed"
    | "route-not-found"
    | "idempotency-conflict"
    | "printer-busy"
    | "weight-failed"
    | "print-system"
    | "too-many-streams"
    | "service-error"
    | "timeout"
    | "aborted"
    | "network"
    | "local-network-access"
    | "bad-response";

/** The facts of a failure besides its message. */
export interface TessalyErrorDetails {
    kind: TessalyErrorKind;
    code: TessalyErrorCode;
    /** Method and path of the call, for example "GET /api/GetDpi". */
    route: string;
    /** HTTP status of the answer; 0 when there was none. */
    status?: number;
    /** The envelope's status (4000, 5000) when an envelope route failed. */
    envelopeStatus?: number;
    /** The decoded answer, when there was one. */
    body?: unknown;
    cause?: unknown;
}

/**
 * The one error type of the client. `status` is always the HTTP status of
 * the answer (0 when there was no answer: a time-out, a network error, a
 * cancelled call); an envelope route's own code (4000, or 5000 for the
 * weight) is `envelopeStatus`. `code` names the cause for programs.
 */
export class TessalyError extends Error {
    override readonly name = "TessalyError";
    readonly kind: TessalyErrorKind;
    readonly code: TessalyErrorCode;
    /** HTTP status of the answer; 0 without an answer. */
    readonly status: number;
    /** The envelope's status (4000 or 5000) of a failed envelope route; absent otherwise. */
    readonly envelopeStatus: number | undefined;
    /** Method and path of the call, for example "GET /api/GetDpi". */
    readonly route: string;
    /** HTTP status of the answer, when there was one (the same as `status`). */
    readonly httpStatus: number | undefined;
    /** The decoded answer, when there was one. */
    readonly body: unknown;

    constructor(message: string, details: TessalyErrorDetails) {
        super(message, details.cause === undefined ? undefined : { cause: details.cause });
        this.kind = details.kind;
        this.code = details.code;
        this.status = details.status ?? 0;
        this.envelopeStatus = details.envelopeStatus;
        this.route = details.route;
        this.httpStatus = details.status === undefined || details.status === 0 ? undefined : details.status;
        this.body = details.body;
    }
}
