// Shapes of what the service sends and accepts. Member names are the wire
// names; optional members are the ones the service may leave out.

import type { TessalyError } from "./errors.js";

/** Answer of GET /health. */
export interface Health {
    ok: boolean;
    service: string;
}

/** One print queue as GET /printers reports it. */
export interface PrinterRecord {
    /** Queue name: the name to print to. */
    id: string;
    /** Display name. */
    name: string;
    /** Make and model, else the queue's description, else the display name. */
    model: string;
    deviceURI?: string;
    /** 3 idle, 4 processing, 5 stopped. */
    state?: number;
    isOnline: boolean;
    cupsState?: number;
    stateReasons?: string;
    stateMessage?: string;
    /** The printer's state reasons, typed. */
    reasons: PrinterReason[];
    /** Whether it can print now: takes jobs, not stopped, no error reason. */
    ready: boolean;
    /** The scheduler's state message; "" when it has none. */
    message: string;
}

/** One of a printer's state reasons, its severity suffix taken off the keyword. */
export interface PrinterReason {
    /** media-empty, media-jam, media-needed, door-open, cover-open, offline, paused, … */
    keyword: string;
    severity: "error" | "warning" | "report";
}


/** One printer as GET /api/GetPrinters reports it. */
export interface PluginPrinter {
    /** Queue name: the name to pass to the other calls. */
    printerName: string;
    driverName: string;
    driverVersion: string;
    /** "USB", "FILE:", or the device URI itself. */
    portName: string;
    reasons: PrinterReason[];
    ready: boolean;
    message: string;
}

/** Data of GET /local/ServerInfo. */
export interface ServerInfo {
    version: string;
    hostname: string;
    printParamsMode: "memory" | "queue" | "hybrid";
}

/**
 * The printer's own print parameters. Distances (gap, offsets) are a thousand
 * times the driver's whole-number value: 3000 means 3.
 */
export interface PrintParams {
    gapHeight: number;
    gapOffset: number;
    /** 0 gap, 1 continuous, 2 black line. */
    gapType: number;
    /** 0 none, 1 or 2 grey scale, 3 red/black. */
    grayType: number;
    horizontalOffset: number;
    /** 0 or 1. */
    isRound: number;
    /** 0 none, 1 tear, 2 peel, 3 cut. */
    postPrint: number;
    /** 0 to 15. */
    printDarkness: number;
    /** 0 to 7. */
    printSpeed: number;
    verticalOffset: number;
    /**
     * getPrintParams() only, and only when the service said something about
     * the values (for example that they are stand-ins because the queue has
     * no stored values); absent otherwise.
     */
    message?: string;
}

/** Bytes the client turns into Base64 for the wire. */
export type BinaryData = Uint8Array | ArrayBuffer | Blob;

/** Body of POST /print. One of file, fileBase64 or filePath is required. */
export interface PrintJob {
    /** The queue's exact `id` (from `printers()`); unlike the plugin routes, no loose name. */
    printerID: string;
    /** The document's bytes; sent as fileBase64. */
    file?: BinaryData;
    /** The document as Base64 text. */
    fileBase64?: string;
    /** A file on the service's machine (only when the service allows it). */
    filePath?: string;
    /** Default "print-job"; its extension decides the type when mimeType is absent. */
    fileName?: string;
    mimeType?: string;
    /** 1 to 999, default 1. */
    copies?: number;
    /** Page size in points (1/72 inch); both or neither. */
    pageWidth?: number;
    pageHeight?: number;
    /**
     * Page size in millimetres, as everywhere else in the client; sent as
     * pageWidth/pageHeight in points. Both or neither; wins over the points.
     */
    pageWidthMm?: number;
    pageHeightMm?: number;
    /** Driver options for this job, option name to choice. */
    settings?: Record<string, string | number | boolean>;
    /** Default true. */
    fitToPage?: boolean;
}

/** Answer of POST /print (HTTP 202). */
export interface PrintJobResult {
    accepted: boolean;
    printerID: string;
    filePath: string;
    mimeType: string;
    status: number;
    message: string;
    /** The scheduler's job id, for job(), cancelJob() and waitForJob(). */
    jobID?: number;
    /** The job's path on the service ("/jobs/17"). */
    jobURI?: string;
    /** The queue that took the job, as the scheduler names it (services that name it). */
    queue?: string;
}

export type JobState =
    | "pending"
    | "held"
    | "processing"
    | "stopped"
    | "canceled"
    | "aborted"
    | "completed";

/** A job the service printed: GET /jobs/{id}. */
export interface JobStatus {
    jobID: number;
    printerID: string;
    state: JobState;
    /** The scheduler's job-state-reasons. */
    reasons: string[];
    /** What the printer last said about the job; "" when nothing. */
    message: string;
    /** ISO 8601, UTC; null while unknown. */
    createdAt: string | null;
    /** ISO 8601, UTC; null until the job has ended. */
    completedAt: string | null;
    impressionsCompleted: number;
    /** true once canceled, aborted or completed. */
    finished: boolean;
}

/** printImage(..., {returnJob: true}): the job and the label as rendered. */
export interface LabelJob {
    jobID: number | null;
    printerID: string;
    /** The queue that took the job, as the scheduler names it (services that name it). */
    queue?: string;
    widthDots: number;
    heightDots: number;
    dpi: number;
}

/** preview(): the label exactly as it would print, one pixel per dot. */
export interface LabelPreview {
    /** "data:image/png;base64,…" */
    image: string;
    printerID: string;
    widthDots: number;
    heightDots: number;
    dpi: number;
}

/** Body of POST /api/printImage: the printer as `printerName` or `printerID`. */
export type PrintImageRequest = PrintImageFields & ({ printerName: string } | { printerID: string });

/** The members of a printImage request besides the printer's name. */
export interface PrintImageFields {
    /** The printer: a queue id or a looser name (display name, model, serial). */
    printerName?: string;
    /** The same as printerName, under the name the newer calls use; wins over it. */
    printerID?: string;
    /** The picture: a data URL (canvas.toDataURL()), Base64 text, or bytes. */
    data: string | BinaryData;
    /** 1 to 999, default 1. */
    copies?: number;
    /** Label size in millimetres; a missing one follows the picture's proportions. */
    printWidth?: number;
    printHeight?: number;
    /** 0, 90, 180 or 270 degrees clockwise. */
    orientation?: 0 | 90 | 180 | 270;
}

/** Filters of GET /api/GetPrinters. */
export interface GetPrintersQuery {
    /** Default true: only the printers that are online. */
    isOnline?: boolean;
    /** Keeps the printers whose driver name contains this text (any case). */
    modelName?: string;
}

/** Per-call settings. */
export interface CallOptions {
    /** Overrides the client's time-out for this call, in milliseconds. */
    timeoutMs?: number | undefined;
    /** Cancels the call. */
    signal?: AbortSignal | undefined;
}

/** Settings of a print call. */
export interface PrintCallOptions extends CallOptions {
    /**
     * Sent as the Idempotency-Key header: a retry with the same key and body
     * answers the first job instead of printing again (for a bounded time).
     * Use one key per label, for example crypto.randomUUID().
     */
    idempotencyKey?: string | undefined;
}

/** Settings of printImage(). */
export interface PrintImageOptions extends PrintCallOptions {
    /** Resolve with the job (LabelJob) instead of true. */
    returnJob?: boolean | undefined;
}

/** Settings of waitForJob(). */
export interface WaitForJobOptions {
    /** Default 60000 ms; the wait rejects with code "timeout" as soon as it passes. */
    timeoutMs?: number | undefined;
    /** How often to ask for the job without events; see waitForJob(). */
    intervalMs?: number | undefined;
    /** Ends the wait at once (code "aborted"). */
    signal?: AbortSignal | undefined;
    /** The EventSource class to use outside a browser. */
    EventSourceClass?: EventSourceConstructor | undefined;
}

/** The part of the browser's EventSource that events() uses. */
export interface EventSourceLike {
    readonly readyState: number;
    addEventListener(type: string, listener: (event: { data: string; lastEventId: string }) => void): void;
    close(): void;
}
export type EventSourceConstructor = new (url: string) => EventSourceLike;

/** What the service sends first when it cannot replay what a reconnecting stream missed. */
export interface Snapshot {
    /** Every printer, as printers() lists them. */
    printers?: PrinterRecord[];
    /** The caller's jobs the scheduler still holds (unfinished and recently ended), as job() gives them. */
    jobs?: JobStatus[];
}

/** The callbacks of events(). */
export interface EventHandlers {
    printer?: ((printer: PrinterRecord, eventID: string) => void) | undefined;
    job?: ((job: JobStatus, eventID: string) => void) | undefined;
    /** The present state after a gap the service could not replay. */
    snapshot?: ((snapshot: Snapshot, eventID: string) => void) | undefined;
    /** A stream that opened, or opened again after a failure. */
    open?: (() => void) | undefined;
    error?: ((error: unknown) => void) | undefined;
}

/** Settings of events(). */
export interface EventsOptions {
    /** First wait before a stream the browser gave up on is opened again; default 1000 ms. */
    retryMs?: number | undefined;
    EventSourceClass?: EventSourceConstructor | undefined;
}

/** One label size of a printer, in millimetres. */
export interface MediaSize {
    /** The driver's name of the size ("w288h432"). */
    keyword: string;
    /** Its display name ("4 x 6 in"). */
    name: string;
    widthMm: number;
    heightMm: number;
    /** What of the label can be printed on. */
    printableWidthMm: number;
    printableHeightMm: number;
    marginsMm: { left: number; bottom: number; right: number; top: number };
    /** The printable area in printer dots at the printer's resolution. */
    printableWidthDots: number;
    printableHeightDots: number;
}

/** media(): a printer's label sizes and limits (GET /media). */
export interface PrinterMedia {
    /** The queue the name found. */
    printerID: string;
    /** Dots per inch across (x) and along (y) the label. */
    resolution: { xDpi: number; yDpi: number };
    /** The keyword of the size the driver uses by default; null when unknown. */
    defaultSize: string | null;
    sizes: MediaSize[];
    /** Limits of sizes the driver makes to measure; null when it has none. */
    custom: { minWidthMm?: number; maxWidthMm?: number; minHeightMm?: number; maxHeightMm?: number } | null;
    /** The widest label the printer can print on; null when unknown. */
    maxPrintableWidthMm: number | null;
}

/** Settings of a client. */
export interface ClientOptions {
    /** Default "https://127.0.0.1:20825". */
    baseUrl?: string | undefined;
    /**
     * Sent as the X-Tessaly-Token header when the service requires a token;
     * undefined or "" sends none.
     */
    token?: string | undefined;
    /** Time-out of each call in milliseconds; default 30000. */
    timeoutMs?: number | undefined;
    /** The fetch function to use; default the global one. */
    fetch?: typeof fetch | undefined;
    /**
     * Called with the message of a successful envelope answer that carries
     * one (for example GetPrintParams telling that its values are stand-ins).
     */
    onMessage?: ((message: string, route: string) => void) | undefined;
}

/**
 * Whether the browser lets this page reach apps on this computer (Chromium's
 * "local-network-access" permission): "allowed"; "asked", the user has not
 * decided yet and the browser asks on the first call; "blocked", the user (or
 * the browser) refused; "unknown", the browser has no such permission (other
 * browsers today, and Node), so nothing has to be allowed.
 */
export type LocalNetworkAccess = "allowed" | "asked" | "blocked" | "unknown";

/** Result of checkAccess(). */
export interface AccessCheck {
    /**
     * The service answered and accepts this caller's calls: a missing or
     * wrong token (error code "unauthorized") or a refused origin is not
     * reachable.
     */
    reachable: boolean;
    /** The service answered at all, even with a refusal. */
    answered: boolean;
    /** The browser's permission as it stands after the attempt. */
    localNetworkAccess: LocalNetworkAccess;
    /** Why the service could not be reached or refused the call; absent when reachable. */
    error?: TessalyError;
}
