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

/** Body of POST /api/printImage. */
export interface PrintImageRequest {
    printerName: string;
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
    timeoutMs?: number;
    /** Cancels the call. */
    signal?: AbortSignal;
}

/** Settings of a client. */
export interface ClientOptions {
    /** Default "https://127.0.0.1:20825". */
    baseUrl?: string;
    /** Sent as the X-Tessaly-Token header when the service requires a token. */
    token?: string;
    /** Time-out of each call in milliseconds; default 30000. */
    timeoutMs?: number;
    /** The fetch function to use; default the global one. */
    fetch?: typeof fetch;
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
    /** The service answered. */
    reachable: boolean;
    /** The browser's permission as it stands after the attempt. */
    localNetworkAccess: LocalNetworkAccess;
    /** Why the service could not be reached; absent when it answered. */
    error?: TessalyError;
}
