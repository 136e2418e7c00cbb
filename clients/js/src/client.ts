import { toBase64 } from "./base64.js";
import { TessalyError } from "./errors.js";
import type { TessalyErrorCode, TessalyErrorKind } from "./errors.js";
import type {
    AccessCheck,
    CallOptions,
    EventHandlers,
    EventsOptions,
    PrintCallOptions,
    PrintImageOptions,
    PrinterMedia,
    WaitForJobOptions,
    ClientOptions,
    GetPrintersQuery,
    Health,
    JobStatus,
    LabelJob,
    LabelPreview,
    LocalNetworkAccess,
    PluginPrinter,
    PrinterRecord,
    PrintImageRequest,
    PrintJob,
    PrintJobResult,
    PrintParams,
    ServerInfo,
} from "./types.js";

import { listen } from "./event-stream.js";
import type { EventSourceConstructor } from "./types.js";

/** What the user of a page whose origin the service refuses can do about it. */
const ORIGIN_REFUSED_GUIDANCE =
    "the printing service on this computer does not accept calls from this page: " +
    "add the page's origin to TESSALY_ALLOWED_ORIGINS and restart the service " +
    "(or, when it asks, allow it), then reload the page";

export const DEFAULT_BASE_URL = "https://127.0.0.1:20825";
/** The service handles one request at a time and a weight reading can take
 * several seconds, so the default leaves room for a queue of requests. */
export const DEFAULT_TIMEOUT_MS = 30_000;

/** Envelope code of a successful plugin call. */
const PLUGIN_SUCCESS = 2000;

type Query = Record<string, string | undefined>;

interface Answer {
    route: string;
    httpStatus: number;
    body: unknown;
}

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Whether a URL's host name is this computer's loopback interface. */
function isLoopbackHost(hostname: string): boolean {
    const host = hostname.replace(/^\[|\]$/g, "").toLowerCase();
    return host === "localhost" || host.endsWith(".localhost") || host === "::1" ||
        /^127(\.\d{1,3}){3}$/.test(host);
}

/** The permission state of Chromium's Local Network Access, as far as the browser tells. */
async function queryLocalNetworkAccess(): Promise<LocalNetworkAccess> {
    const permissions = (globalThis as { navigator?: { permissions?: Permissions } }).navigator
        ?.permissions;
    if (typeof permissions?.query !== "function") {
        return "unknown";
    }
    try {
        // Not in the TypeScript library's list of names yet.
        const status = await permissions.query({ name: "local-network-access" as PermissionName });
        switch (status.state) {
            case "granted":
                return "allowed";
            case "prompt":
                return "asked";
            case "denied":
                return "blocked";
        }
    } catch {
        // A browser without the permission refuses the name.
    }
    return "unknown";
}

/** The origin and host name of the page running this code, when it runs in a page. */
function pageLocation(): { origin: string; hostname: string } | undefined {
    const location = (globalThis as { location?: { origin?: unknown; hostname?: unknown } })
        .location;
    if (typeof location?.origin !== "string") {
        return undefined;
    }
    const hostname = typeof location.hostname === "string" ? location.hostname : "";
    return { origin: location.origin, hostname };
}

/** One millimetre in points (1/72 inch). */
const POINTS_PER_MM = 72 / 25.4;

/** Routes and the texts the service answers with, to the codes of TessalyError. */
function classify(
    httpStatus: number,
    message: string,
    envelopeStatus: number | undefined,
): { kind: TessalyErrorKind; code: TessalyErrorCode } {
    const service = (code: TessalyErrorCode) => ({ kind: "service" as const, code });
    if (httpStatus === 401 || message === "unauthorized") {
        return { kind: "unauthorized", code: "unauthorized" };
    }
    if (httpStatus === 403 || message.startsWith("origin not allowed:")) {
        return { kind: "origin-refused", code: "origin-refused" };
    }
    if (httpStatus === 421 || message.startsWith("misdirected request")) return service("misdirected");
    if (httpStatus === 413 || /too large/i.test(message)) return service("body-too-large");
    if (httpStatus === 409 || httpStatus === 422 || /idempotency/i.test(message)) {
        return service("idempotency-conflict");
    }
    if (httpStatus === 503 || message === "too many event streams") return service("too-many-streams");
    if (message.startsWith("printer not found")) return service("printer-not-found");
    if (/^job \d+ not found/.test(message)) return service("job-not-found");
    if (/^job \d+ has already ended/.test(message)) return service("job-ended");
    if (message === "route not found") return service("route-not-found");
    if (envelopeStatus === 5000) {
        return service(message === "printer is busy, please try again later" ? "printer-busy" : "weight-failed");
    }
    if (httpStatus === 404) return service("route-not-found");
    if (httpStatus === 502) return service("print-system");
    if (httpStatus === 400 || envelopeStatus === 4000) return service("bad-request");
    return service("service-error");
}

/** The request's printer under the wire name of POST /api/printImage. */
function imageBody(request: PrintImageRequest, data: string): Record<string, unknown> {
    const { printerID, ...rest } = request as PrintImageRequest & { printerID?: string };
    const body: Record<string, unknown> = { ...rest, data };
    if (printerID !== undefined) body.printerName = printerID;
    return body;
}

/**
 * A client of one Tessaly service. Each method is one route of the service;
 * it resolves with the answer's useful value and rejects with a TessalyError.
 *
 * The plugin routes (/api/..., /local/...) always answer HTTP 200 with an
 * envelope; a code other than 2000 becomes a rejection carrying the service's
 * message, the HTTP status and that code (`envelopeStatus`). The plain routes
 * (/health, /printers, /print, /jobs, /media) answer with a real HTTP status;
 * an error status becomes a rejection carrying the service's error text and
 * that status.
 */
export class TessalyClient {
    readonly baseUrl: string;
    readonly timeoutMs: number;
    readonly #token: string | undefined;
    readonly #fetch: typeof fetch;
    readonly #onMessage: ((message: string, route: string) => void) | undefined;

    constructor(options: ClientOptions = {}) {
        this.baseUrl = (options.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, "");
        this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
        this.#token = options.token === "" ? undefined : options.token;
        this.#onMessage = options.onMessage;
        const fetchFunction = options.fetch ?? globalThis.fetch;
        if (typeof fetchFunction !== "function") {
            throw new TypeError("no fetch function: pass one in the options");
        }
        // Called unbound, browsers refuse fetch ("Illegal invocation").
        this.#fetch = fetchFunction.bind(globalThis);
    }

    /**
     * Whether this page may reach the service, as the browser tells it:
     * "allowed", "asked" (the browser will ask the user), "blocked", or
     * "unknown" (the browser has no such permission). Makes no call.
     */
    async localNetworkAccess(): Promise<LocalNetworkAccess> {
        return queryLocalNetworkAccess();
    }

    /**
     * Calls the service once (GET /local/ServerInfo, which needs the token
     * when the service has one) and says whether this caller can use it.
     * Call it first: in Chromium-based browsers a page from the web needs the
     * user's permission to reach the service on this computer, and this
     * first call brings up the browser's prompt. A missing or wrong token
     * (code "unauthorized") and a refused origin are not reachable;
     * `answered` tells that the service is there all the same. Never rejects.
     */
    async checkAccess(call?: CallOptions): Promise<AccessCheck> {
        try {
            await this.serverInfo(call);
            return { reachable: true, answered: true, localNetworkAccess: await queryLocalNetworkAccess() };
        } catch (error) {
            const failure =
                error instanceof TessalyError
                    ? error
                    : new TessalyError(String(error), {
                          kind: "response",
                          code: "bad-response",
                          route: "GET /local/ServerInfo",
                      });
            const answered = failure.status > 0 || failure.kind === "origin-refused";
            return {
                reachable: false,
                answered,
                localNetworkAccess: await queryLocalNetworkAccess(),
                error: failure,
            };
        }
    }

    /** GET /health: whether the service is up (it answers even when printing is broken). */
    async health(call?: CallOptions): Promise<Health> {
        const answer = await this.#send("GET", "/health", {}, undefined, call);
        const body = this.#plain(answer);
        this.#expect(isObject(body) && body.ok === true, answer);
        return body as unknown as Health;
    }

    /** GET /printers: every print queue of the system, unfiltered. */
    async printers(call?: CallOptions): Promise<PrinterRecord[]> {
        const answer = await this.#send("GET", "/printers", {}, undefined, call);
        const body = this.#plain(answer);
        this.#expect(isObject(body) && Array.isArray(body.printers), answer);
        return (body as { printers: PrinterRecord[] }).printers;
    }

    /**
     * GET /printers, only the printers that can print now (`ready`: the
     * queue takes jobs, is not stopped, and has no error such as an empty
     * label roll). Print to one of these by its `id`.
     */
    async readyPrinters(call?: CallOptions): Promise<PrinterRecord[]> {
        return (await this.printers(call)).filter((printer) => printer.ready === true);
    }

    /**
     * GET /media: the label sizes of a printer in millimetres, what of each
     * can be printed on, its custom size limits and its resolution on both
     * axes, to lay out a label that fits.
     */
    async media(printerID: string, call?: CallOptions): Promise<PrinterMedia> {
        const answer = await this.#send("GET", "/media", { printerID }, undefined, call);
        const body = this.#plain(answer);
        this.#expect(isObject(body) && Array.isArray(body.sizes) && isObject(body.resolution), answer);
        return body as unknown as PrinterMedia;
    }

    /**
     * POST /print: prints a document (PDF, PNG, JPEG, TIFF). Resolves with the
     * print queue's answer once the queue has taken the job. With an
     * `idempotencyKey` a retry of the same job answers the first one.
     */
    async print(job: PrintJob, call?: PrintCallOptions): Promise<PrintJobResult> {
        const { file, pageWidthMm, pageHeightMm, ...wire } = job;
        const body: Record<string, unknown> = { ...wire };
        if (file !== undefined) {
            body.fileBase64 = await toBase64(file);
        }
        if (pageWidthMm !== undefined || pageHeightMm !== undefined) {
            body.pageWidth = pageWidthMm === undefined ? undefined : pageWidthMm * POINTS_PER_MM;
            body.pageHeight = pageHeightMm === undefined ? undefined : pageHeightMm * POINTS_PER_MM;
        }
        const answer = await this.#send("POST", "/print", {}, body, call);
        const result = this.#plain(answer);
        this.#expect(isObject(result) && typeof result.accepted === "boolean", answer);
        return result as unknown as PrintJobResult;
    }

    /** GET /local/ServerInfo: version, host name and print parameter mode. */
    async serverInfo(call?: CallOptions): Promise<ServerInfo> {
        const answer = await this.#send("GET", "/local/ServerInfo", {}, undefined, call);
        const data = this.#plugin(answer);
        this.#expect(isObject(data) && typeof data.version === "string", answer);
        return data as unknown as ServerInfo;
    }
    /** GET /api/GetPrinters: the printers, online ones only unless isOnline is false. */
    async getPrinters(query: GetPrintersQuery = {}, call?: CallOptions): Promise<PluginPrinter[]> {
        const answer = await this.#send(
            "GET",
            "/api/GetPrinters",
            {
                isOnline: query.isOnline === undefined ? undefined : String(query.isOnline),
                modelName: query.modelName,
            },
            undefined,
            call,
        );
        const data = this.#plugin(answer);
        this.#expect(isObject(data) && Array.isArray(data.printers), answer);
        return (data as { printers: PluginPrinter[] }).printers;
    }

    /**
     * GET /api/GetWeight: the weight on the printer's scale, as the printer
     * wrote it. Without a name the first usable printer is weighed. A busy
     * printer rejects with "printer is busy, please try again later".
     */
    async getWeight(printerName?: string, call?: CallOptions): Promise<string> {
        const answer = await this.#send(
            "GET",
            "/api/GetWeight",
            { printerName },
            undefined,
            call,
        );
        const data = this.#plugin(answer);
        this.#expect(typeof data === "string", answer);
        return data as string;
    }

    /** GET /api/GetDpi: the resolution at which to render for this printer. */
    async getDpi(printerName: string, call?: CallOptions): Promise<number> {
        const answer = await this.#send("GET", "/api/GetDpi", { printerName }, undefined, call);
        const data = this.#plugin(answer);
        this.#expect(typeof data === "number", answer);
        return data as number;
    }

    /**
     * GET /api/GetPrintParams: the printer's print parameters, with the
     * service's `message` when it said something about them.
     */
    async getPrintParams(printerName: string, call?: CallOptions): Promise<PrintParams> {
        const answer = await this.#send(
            "GET",
            "/api/GetPrintParams",
            { printerName },
            undefined,
            call,
        );
        const data = this.#plugin(answer);
        this.#expect(isObject(data) && typeof data.printDarkness === "number", answer);
        const params = { ...(data as unknown as PrintParams) };
        // A note on the values (stand-ins, for example) travels with them.
        const message = (answer.body as { message?: unknown }).message;
        if (typeof message === "string" && message !== "") params.message = message;
        return params;
    }

    /** POST /api/SetPrintParams: changes the parameters given, keeps the others. */
    async setPrintParams(
        printerName: string,
        params: Partial<PrintParams>,
        call?: CallOptions,
    ): Promise<true> {
        const answer = await this.#send(
            "POST",
            "/api/SetPrintParams",
            {},
            { ...withoutMessage(params), printerName },
            call,
        );
        const data = this.#plugin(answer);
        this.#expect(data === true, answer);
        return true;
    }

    /**
     * POST /api/printImage: prints a picture, rendered by the service at the
     * printer's resolution on a label of the requested size (millimetres).
     * Options (one object, or the older two): `returnJob: true` resolves with
     * the job (its id for waitForJob()) and the label's size in dots;
     * `idempotencyKey` makes a retry answer the first job instead of printing
     * again; `timeoutMs` and `signal` as for every call.
     */
    async printImage(
        request: PrintImageRequest,
        options: PrintImageOptions & { returnJob: true },
        call?: CallOptions,
    ): Promise<LabelJob>;
    async printImage(
        request: PrintImageRequest,
        options?: PrintImageOptions & { returnJob?: false | undefined },
        call?: CallOptions,
    ): Promise<true>;
    async printImage(
        request: PrintImageRequest,
        options?: PrintImageOptions,
        call?: CallOptions,
    ): Promise<true | LabelJob>;
    async printImage(
        request: PrintImageRequest,
        options: PrintImageOptions = {},
        call: CallOptions = {},
    ): Promise<true | LabelJob> {
        const merged: PrintImageOptions = { ...options, ...call };
        const returnJob = merged.returnJob === true;
        const data = typeof request.data === "string" ? request.data : await toBase64(request.data);
        const body = imageBody(request, data);
        delete body.returnJob;
        if (returnJob) body.returnJob = true;
        const answer = await this.#send("POST", "/api/printImage", {}, body, merged);
        const result = this.#plugin(answer);
        if (returnJob) {
            this.#expect(isObject(result) && typeof result.widthDots === "number", answer);
            return result as unknown as LabelJob;
        }
        this.#expect(result === true, answer);
        return true;
    }

    /**
     * POST /api/printImage with preview: prints nothing; resolves with the
     * label exactly as it would print (a PNG data URL, one pixel per dot).
     */
    async preview(request: PrintImageRequest, call?: CallOptions): Promise<LabelPreview> {
        const data = typeof request.data === "string" ? request.data : await toBase64(request.data);
        const answer = await this.#send(
            "POST",
            "/api/printImage",
            {},
            { ...imageBody(request, data), preview: true },
            call,
        );
        const result = this.#plugin(answer);
        this.#expect(isObject(result) && typeof result.image === "string", answer);
        return result as unknown as LabelPreview;
    }

    /** GET /jobs/{id}: a job this page printed (others are not found). */
    async job(jobID: number, call?: CallOptions): Promise<JobStatus> {
        const answer = await this.#send("GET", `/jobs/${encodeURIComponent(jobID)}`, {}, undefined, call);
        const body = this.#plain(answer);
        this.#expect(isObject(body) && typeof body.state === "string", answer);
        return body as unknown as JobStatus;
    }

    /** GET /jobs: the recent jobs this page printed, newest first. */
    async jobs(query: { printerID?: string; limit?: number } = {}, call?: CallOptions): Promise<JobStatus[]> {
        const answer = await this.#send(
            "GET",
            "/jobs",
            {
                printerID: query.printerID,
                limit: query.limit === undefined ? undefined : String(query.limit),
            },
            undefined,
            call,
        );
        const body = this.#plain(answer);
        this.#expect(isObject(body) && Array.isArray(body.jobs), answer);
        return (body as { jobs: JobStatus[] }).jobs;
    }

    /** DELETE /jobs/{id}: cancels a job that has not ended; resolves with it cancelled. */
    async cancelJob(jobID: number, call?: CallOptions): Promise<JobStatus> {
        const answer = await this.#send("DELETE", `/jobs/${encodeURIComponent(jobID)}`, {}, undefined, call);
        const body = this.#plain(answer);
        this.#expect(isObject(body) && typeof body.state === "string", answer);
        return body as unknown as JobStatus;
    }

    /**
     * Resolves with the job once it has completed; rejects with a
     * TessalyError (code "job-failed", its body the job, the message naming
     * its state and reasons) when it is aborted, canceled or stopped, with
     * code "timeout" as soon as `timeoutMs` (default 60 s) passes and with
     * code "aborted" as soon as `signal` aborts.
     *
     * Where an EventSource is at hand (a browser, or `EventSourceClass`) and
     * the client has no token, it listens on the page's one shared GET
     * /events stream and asks for the job again as soon as the job's state
     * changes, a snapshot arrives or the stream opens again after a failure,
     * and otherwise only every `intervalMs` (default 5 s) in case an event is
     * missed; without a stream, or once it has failed, it asks every
     * `intervalMs` (default 500 ms).
     */
    async waitForJob(jobID: number, options: WaitForJobOptions = {}): Promise<JobStatus> {
        const route = `GET /jobs/${jobID}`;
        const timeoutMs = options.timeoutMs ?? 60_000;
        const deadline = Date.now() + timeoutMs;
        if (options.signal?.aborted) {
            throw new TessalyError("the call was cancelled", { kind: "aborted", code: "aborted", route });
        }
        let ended: "timeout" | "aborted" | undefined;
        let last: JobStatus | undefined;
        let woken = false;
        let sleeping: (() => void) | undefined;
        const wake = () => {
            woken = true;
            sleeping?.();
        };
        const stop = new AbortController();
        const end = (why: "timeout" | "aborted") => {
            ended ??= why;
            stop.abort();
            wake();
        };
        const onAbort = () => end("aborted");
        options.signal?.addEventListener("abort", onAbort, { once: true });
        const deadlineTimer = setTimeout(() => end("timeout"), timeoutMs);
        const endedError = (cause?: unknown): TessalyError => {
            const why = ended ?? "timeout";
            const message =
                why === "aborted"
                    ? "the call was cancelled"
                    : last === undefined
                      ? `no answer about job ${jobID} within ${timeoutMs} ms`
                      : `job ${jobID} is still ${last.state}`;
            return new TessalyError(message, { kind: why, code: why, route, body: last, cause });
        };

        // A stream that fails (a service without /events, a refused origin)
        // leaves the waiting to the short interval; one that opens again may
        // have missed the job's end, so the job is asked for again.
        let streamFailed = false;
        const Source =
            options.EventSourceClass ??
            (globalThis as { EventSource?: EventSourceConstructor }).EventSource;
        const stopListening =
            this.#token === undefined && typeof Source === "function"
                ? listen(
                      `${this.baseUrl}/events`,
                      Source,
                      {
                          job: (job) => (job.jobID === jobID ? wake() : undefined),
                          snapshot: () => wake(),
                          open: () => {
                              if (streamFailed) wake();
                              streamFailed = false;
                          },
                          error: () => {
                              streamFailed = true;
                          },
                      },
                      1000,
                  )
                : undefined;
        try {
            for (;;) {
                woken = false;
                let job: JobStatus;
                try {
                    job = await this.job(jobID, {
                        signal: stop.signal,
                        timeoutMs: Math.max(1, deadline - Date.now()),
                    });
                } catch (error) {
                    if (ended !== undefined || Date.now() >= deadline) throw endedError(error);
                    throw error;
                }
                last = job;
                if (job.state === "completed") return job;
                if (job.state === "aborted" || job.state === "canceled" || job.state === "stopped") {
                    const why = [job.message, ...job.reasons].filter((text) => text !== "").join(", ");
                    throw new TessalyError(`job ${jobID} ${job.state}${why === "" ? "" : `: ${why}`}`, {
                        kind: "service",
                        code: "job-failed",
                        route,
                        status: 200,
                        body: job,
                    });
                }
                if (ended !== undefined) throw endedError();
                // An event that came while the job was being asked for counts too.
                if (!woken) {
                    await new Promise<void>((resolve) => {
                        const interval =
                            options.intervalMs ?? (stopListening !== undefined && !streamFailed ? 5_000 : 500);
                        const timer = setTimeout(resolve, interval);
                        sleeping = () => {
                            clearTimeout(timer);
                            resolve();
                        };
                    });
                    sleeping = undefined;
                }
                woken = false;
                if (ended !== undefined) throw endedError();
            }
        } finally {
            clearTimeout(deadlineTimer);
            options.signal?.removeEventListener("abort", onAbort);
            stopListening?.();
        }
    }

    /**
     * GET /events: calls `handlers.printer` with a printer's entry (as in
     * printers()) when its state or reasons change, `handlers.job` with a
     * job (as job()) when a job this page printed changes state, and
     * `handlers.snapshot` with every printer and the page's unfinished jobs
     * when the service could not replay what a reconnecting stream missed.
     * Every events() and waitForJob() of the page shares one stream per
     * service. The browser resumes a dropped stream by itself; when it gives
     * up (the service was stopped, or refused the stream) the stream is
     * opened again after `retryMs` (default 1 s, doubling up to 30 s) while
     * anyone listens. The browser's EventSource sends no token header: a
     * service started with a token refuses the stream. Outside a browser,
     * pass an EventSource class in `EventSourceClass`.
     */
    events(handlers: EventHandlers, options: EventsOptions = {}): { close(): void } {
        const Source =
            options.EventSourceClass ??
            (globalThis as { EventSource?: EventSourceConstructor }).EventSource;
        if (typeof Source !== "function") {
            throw new TypeError("no EventSource: pass one in the options");
        }
        // Each events() is its own listener, even with the same handlers.
        const stop = listen(`${this.baseUrl}/events`, Source, { ...handlers }, options.retryMs ?? 1000);
        return { close: stop };
    }

    /** Sends one request and decodes its JSON answer, within the time-out. */
    async #send(
        method: "GET" | "POST" | "DELETE",
        path: string,
        query: Query,
        body: unknown,
        call: PrintCallOptions = {},
    ): Promise<Answer> {
        const route = `${method} ${path}`;
        // Percent-encoding throughout: the service reads "+" as a plus sign,
        // not as a blank, so URLSearchParams' form encoding would change names.
        const search = Object.entries(query)
            .filter((entry): entry is [string, string] => entry[1] !== undefined)
            .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`)
            .join("&");
        const url = `${this.baseUrl}${path}${search === "" ? "" : `?${search}`}`;

        const headers: Record<string, string> = { Accept: "application/json" };
        if (this.#token !== undefined) {
            headers["X-Tessaly-Token"] = this.#token;
        }
        if (call.idempotencyKey !== undefined && call.idempotencyKey !== "") {
            headers["Idempotency-Key"] = call.idempotencyKey;
        }
        const init: RequestInit = { method, headers, cache: "no-store" };
        if (body !== undefined) {
            headers["Content-Type"] = "application/json";
            init.body = JSON.stringify(body);
        }

        const timeoutMs = call.timeoutMs ?? this.timeoutMs;
        const controller = new AbortController();
        let timedOut = false;
        const timer = setTimeout(() => {
            timedOut = true;
            controller.abort();
        }, timeoutMs);
        const onAbort = () => controller.abort();
        if (call.signal?.aborted) {
            clearTimeout(timer);
            throw new TessalyError("the call was cancelled", { kind: "aborted", code: "aborted", route });
        }
        call.signal?.addEventListener("abort", onAbort, { once: true });
        init.signal = controller.signal;

        try {
            const response = await this.#fetch(url, init);
            // The time-out also covers the body, which arrives after the headers.
            const text = await response.text();
            let decoded: unknown;
            try {
                decoded = JSON.parse(text);
            } catch (cause) {
                throw new TessalyError(`the service answered HTTP ${response.status} with a body that is not JSON`, {
                    kind: "response",
                    code: "bad-response",
                    route,
                    status: response.status,
                    body: text,
                    cause,
                });
            }
            return { route, httpStatus: response.status, body: decoded };
        } catch (error) {
            if (error instanceof TessalyError) {
                throw error;
            }
            if (timedOut) {
                throw new TessalyError(`no answer from the service within ${timeoutMs} ms`, {
                    kind: "timeout",
                    code: "timeout",
                    route,
                    cause: error,
                });
            }
            if (call.signal?.aborted) {
                throw new TessalyError("the call was cancelled", { kind: "aborted", code: "aborted", route, cause: error });
            }
            const blocked = await this.#localNetworkAccessRefusal();
            if (blocked !== undefined) {
                throw new TessalyError(blocked, {
                    kind: "local-network-access",
                    code: "local-network-access",
                    route,
                    cause: error,
                });
            }
            if (await this.#answersWithoutReading()) {
                throw new TessalyError(ORIGIN_REFUSED_GUIDANCE, {
                    kind: "origin-refused",
                    code: "origin-refused",
                    route,
                    cause: error,
                });
            }
            const reason = error instanceof Error ? error.message : String(error);
            // Node trusts only the authorities it is given.
            const trust =
                pageLocation() === undefined
                    ? "does this program trust its certificate (NODE_EXTRA_CA_CERTS in Node)?"
                    : "does this browser trust its certificate?";
            throw new TessalyError(
                `cannot reach the service at ${this.baseUrl} (${reason}); is it running, and ${trust}`,
                { kind: "network", code: "network", route, cause: error },
            );
        } finally {
            clearTimeout(timer);
            call.signal?.removeEventListener("abort", onAbort);
        }
    }

    /**
     * After a network error in a browser: whether the service answers a
     * request whose answer the page may not read. A service that refuses the
     * page's origin sends no cross-origin headers, so the browser reports the
     * refusal as a network error; an opaque answer to a "no-cors" request
     * still shows that the service is there.
     */
    async #answersWithoutReading(): Promise<boolean> {
        if (pageLocation() === undefined) {
            return false;
        }
        try {
            const probe = await this.#fetch(`${this.baseUrl}/health`, {
                method: "GET",
                mode: "no-cors",
                cache: "no-store",
                signal: AbortSignal.timeout(3000),
            });
            return probe.type === "opaque";
        } catch {
            return false;
        }
    }

    /**
     * After a network error: the explanation when the browser's Local Network
     * Access, not the service, is what failed. That is when the service is on
     * this computer's loopback address, the browser knows the permission and
     * has not granted it, and either the page is not itself on this computer
     * or the permission is refused outright. Chromium sends no preflight the
     * service could answer: the call fails before anything reaches it.
     */
    async #localNetworkAccessRefusal(): Promise<string | undefined> {
        let serviceHost: string;
        try {
            serviceHost = new URL(this.baseUrl).hostname;
        } catch {
            return undefined;
        }
        if (!isLoopbackHost(serviceHost)) {
            return undefined;
        }
        const state = await queryLocalNetworkAccess();
        const page = pageLocation();
        if (state === "unknown" || state === "allowed" || page === undefined) {
            return undefined;
        }
        if (state === "asked" && isLoopbackHost(page.hostname)) {
            return undefined;
        }
        const where =
            `the browser kept the page ${page.origin} from reaching the Tessaly service at ${this.baseUrl}: ` +
            "a page from the web may reach apps on this computer only with the user's permission " +
            '("Local network access" in Chromium-based browsers)';
        if (state === "blocked") {
            return (
                `${where}, and it is blocked for this site. Allow "Local network access" in the ` +
                "site's settings (the icon at the left of the address bar), then reload the page."
            );
        }
        return (
            `${where}, and it has not been given. Allow it when the browser asks ` +
            '(to look for and connect to apps and devices on this computer or the local network), ' +
            'or allow "Local network access" in the site\'s settings, then try again.'
        );
    }

    /** Answer of a plain route: the body on 2xx, else a rejection with the error text. */
    #plain(answer: Answer): unknown {
        if (answer.httpStatus >= 200 && answer.httpStatus < 300) {
            return answer.body;
        }
        throw this.#errorOf(answer, undefined);
    }

    /** Answer of a plugin route: the envelope's data on 2000, else a rejection. */
    #plugin(answer: Answer): unknown {
        const body = answer.body;
        if (isObject(body) && typeof body.status === "number") {
            if (body.status === PLUGIN_SUCCESS) {
                if (typeof body.message === "string" && body.message !== "") {
                    this.#onMessage?.(body.message, answer.route);
                }
                return body.data;
            }
            throw this.#errorOf(answer, body.status);
        }
        // Errors raised before routing (a malformed or oversized request) come
        // as a plain error body whatever the path.
        throw this.#errorOf(answer, undefined);
    }

    #errorOf(answer: Answer, envelopeStatus: number | undefined): TessalyError {
        const body = answer.body;
        let message = `the service answered HTTP ${answer.httpStatus}`;
        if (isObject(body)) {
            // Error envelopes carry "message", failure envelopes and plain
            // error bodies carry "error".
            if (typeof body.message === "string" && body.message !== "") {
                message = body.message;
            } else if (typeof body.error === "string") {
                message = body.error;
            }
        }
        const { kind, code } = classify(answer.httpStatus, message, envelopeStatus);
        const details = { kind, code, route: answer.route, status: answer.httpStatus, body };
        const withEnvelope = envelopeStatus === undefined ? details : { ...details, envelopeStatus };
        // Outside a browser the refusal itself can be read.
        if (kind === "origin-refused") {
            return new TessalyError(`${message}; ${ORIGIN_REFUSED_GUIDANCE}`, withEnvelope);
        }
        return new TessalyError(message, withEnvelope);
    }

    #expect(condition: boolean, answer: Answer): void {
        if (!condition) {
            throw new TessalyError(`unexpected answer to ${answer.route}`, {
                kind: "response",
                code: "bad-response",
                route: answer.route,
                status: answer.httpStatus,
                body: answer.body,
            });
        }
    }
}

/** Parameters without getPrintParams()'s note, to send back. */
function withoutMessage(params: Partial<PrintParams>): Partial<PrintParams> {
    const { message: _message, ...rest } = params;
    return rest;
}
