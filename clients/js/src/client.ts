import { toBase64 } from "./base64.js";
import { TessalyError } from "./errors.js";
import type {
    AccessCheck,
    CallOptions,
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

/** The part of the browser's EventSource that events() uses. */
interface EventSourceLike {
    readonly readyState: number;
    addEventListener(type: string, listener: (event: { data: string; lastEventId: string }) => void): void;
    close(): void;
}
type EventSourceConstructor = new (url: string) => EventSourceLike;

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

/**
 * A client of one Tessaly service. Each method is one route of the service;
 * it resolves with the answer's useful value and rejects with a TessalyError.
 *
 * The plugin routes (/api/..., /local/...) always answer HTTP 200 with an
 * envelope; a code other than 2000 becomes a rejection carrying the service's
 * message and that code. The plain routes (/health, /printers, /print) answer
 * with a real HTTP status; an error status becomes a rejection carrying the
 * service's error text and that status.
 */
export class TessalyClient {
    readonly baseUrl: string;
    readonly timeoutMs: number;
    readonly #token: string | undefined;
    readonly #fetch: typeof fetch;

    constructor(options: ClientOptions = {}) {
        this.baseUrl = (options.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, "");
        this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
        this.#token = options.token === "" ? undefined : options.token;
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
     * Calls the service once (GET /local/ServerInfo, which a page may call
     * with a token too) and says whether it answered. Call it first: in
     * Chromium-based browsers a page from the web needs the user's permission
     * to reach the service on this computer, and this first call brings up
     * the browser's prompt. An error answer (a wrong token) still counts as
     * reachable. Never rejects.
     */
    async checkAccess(call?: CallOptions): Promise<AccessCheck> {
        try {
            await this.serverInfo(call);
            return { reachable: true, localNetworkAccess: await queryLocalNetworkAccess() };
        } catch (error) {
            const failure =
                error instanceof TessalyError
                    ? error
                    : new TessalyError(String(error), "response", 0, "GET /local/ServerInfo");
            return {
                reachable: failure.kind === "service" || failure.kind === "response",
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
     * POST /print: prints a document (PDF, PNG, JPEG, TIFF). Resolves with the
     * print queue's answer once the queue has taken the job.
     */
    async print(job: PrintJob, call?: CallOptions): Promise<PrintJobResult> {
        const { file, ...wire } = job;
        const body: Record<string, unknown> = { ...wire };
        if (file !== undefined) {
            body.fileBase64 = await toBase64(file);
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

    /** GET /api/GetPrintParams: the printer's print parameters. */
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
        return data as unknown as PrintParams;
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
            { ...params, printerName },
            call,
        );
        const data = this.#plugin(answer);
        this.#expect(data === true, answer);
        return true;
    }

    /**
     * POST /api/printImage: prints a picture, rendered by the service at the
     * printer's resolution on a label of the requested size. With
     * `{returnJob: true}` it resolves with the job (its id for waitForJob())
     * and the label's size in dots.
     */
    async printImage(request: PrintImageRequest, call?: CallOptions): Promise<true>;
    async printImage(
        request: PrintImageRequest,
        options: { returnJob: true },
        call?: CallOptions,
    ): Promise<LabelJob>;
    async printImage(
        request: PrintImageRequest,
        optionsOrCall?: CallOptions | { returnJob?: boolean },
        maybeCall?: CallOptions,
    ): Promise<true | LabelJob> {
        const returnJob =
            isObject(optionsOrCall) && (optionsOrCall as { returnJob?: boolean }).returnJob === true;
        const call = returnJob || maybeCall !== undefined ? maybeCall : (optionsOrCall as CallOptions);
        const data = typeof request.data === "string" ? request.data : await toBase64(request.data);
        const body: Record<string, unknown> = { ...request, data };
        if (returnJob) body.returnJob = true;
        const answer = await this.#send("POST", "/api/printImage", {}, body, call);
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
            { ...request, data, preview: true },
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
     * TessalyError (kind "service", its body the job, the message naming its
     * state and reasons) when it is aborted, canceled or stopped, and with
     * kind "timeout" when `timeoutMs` (default 60 s) passes first.
     *
     * Where an EventSource is at hand (a browser, or `EventSourceClass`) and
     * the client has no token, it listens on GET /events and asks for the job
     * again as soon as the job's state changes, and otherwise only every
     * `intervalMs` (default 5 s) in case an event is missed; without a
     * stream, or once it has failed, it asks every `intervalMs` (default 500 ms).
     */
    async waitForJob(
        jobID: number,
        options: {
            timeoutMs?: number;
            intervalMs?: number;
            signal?: AbortSignal;
            EventSourceClass?: EventSourceConstructor;
        } = {},
    ): Promise<JobStatus> {
        const route = `GET /jobs/${jobID}`;
        const deadline = Date.now() + (options.timeoutMs ?? 60_000);
        const Source =
            options.EventSourceClass ??
            (globalThis as { EventSource?: EventSourceConstructor }).EventSource;
        let wake = () => {};
        // A stream that fails (a service without /events, a refused origin)
        // leaves the waiting to the short interval.
        let streamFailed = false;
        const stream =
            this.#token === undefined && typeof Source === "function"
                ? this.events(
                      {
                          job: (job) => (job.jobID === jobID ? wake() : undefined),
                          error: () => {
                              streamFailed = true;
                          },
                      },
                      { EventSourceClass: Source },
                  )
                : undefined;
        try {
            for (;;) {
                const job = await this.job(jobID, options.signal ? { signal: options.signal } : {});
                if (job.state === "completed") return job;
                if (job.state === "aborted" || job.state === "canceled" || job.state === "stopped") {
                    const why = [job.message, ...job.reasons].filter((text) => text !== "").join(", ");
                    throw new TessalyError(
                        `job ${jobID} ${job.state}${why === "" ? "" : `: ${why}`}`,
                        "service",
                        0,
                        route,
                        undefined,
                        job,
                    );
                }
                const left = deadline - Date.now();
                if (left <= 0) {
                    throw new TessalyError(`job ${jobID} is still ${job.state}`, "timeout", 0, route, undefined, job);
                }
                await new Promise<void>((resolve) => {
                    const interval = options.intervalMs ?? (stream && !streamFailed ? 5_000 : 500);
                    const timer = setTimeout(resolve, Math.min(interval, left));
                    wake = () => {
                        clearTimeout(timer);
                        resolve();
                    };
                });
                wake = () => {};
                if (options.signal?.aborted) {
                    throw new TessalyError("the call was cancelled", "aborted", 0, route);
                }
            }
        } finally {
            stream?.close();
        }
    }

    /**
     * GET /events: calls `handlers.printer` with a printer's entry (as in
     * printers()) when its state or reasons change and `handlers.job` with a
     * job (as job()) when a job this page printed changes state. The browser
     * resumes a dropped stream by itself; when it gives up (the service was
     * stopped, or refused the stream) the stream is opened again after
     * `retryMs` (default 1 s, doubling up to 30 s) until close() is called.
     * The browser's EventSource sends no token header: a service started with
     * a token refuses the stream. Outside a browser, pass an EventSource
     * class in `EventSourceClass`.
     */
    events(
        handlers: {
            printer?: (printer: PrinterRecord, eventID: string) => void;
            job?: (job: JobStatus, eventID: string) => void;
            error?: (error: unknown) => void;
        },
        options: { retryMs?: number; EventSourceClass?: EventSourceConstructor } = {},
    ): { close(): void } {
        const Source =
            options.EventSourceClass ??
            (globalThis as { EventSource?: EventSourceConstructor }).EventSource;
        if (typeof Source !== "function") {
            throw new TypeError("no EventSource: pass one in the options");
        }
        const firstRetry = options.retryMs ?? 1000;
        let retry = firstRetry;
        let closed = false;
        let source: EventSourceLike | undefined;
        let timer: ReturnType<typeof setTimeout> | undefined;
        const deliver =
            <T>(handler: ((value: T, id: string) => void) | undefined) =>
            (event: { data: string; lastEventId: string }) => {
                retry = firstRetry;
                if (handler === undefined) return;
                let value: T;
                try {
                    value = JSON.parse(event.data) as T;
                } catch (error) {
                    handlers.error?.(error);
                    return;
                }
                handler(value, event.lastEventId);
            };
        const open = () => {
            timer = undefined;
            if (closed) return;
            const current = new Source(`${this.baseUrl}/events`);
            source = current;
            current.addEventListener("printer", deliver(handlers.printer));
            current.addEventListener("job", deliver(handlers.job));
            current.addEventListener("error", (error) => {
                handlers.error?.(error);
                // CLOSED (2): the browser will not retry by itself.
                if (current.readyState === 2 && !closed && source === current) {
                    timer = setTimeout(open, retry);
                    retry = Math.min(retry * 2, 30_000);
                }
            });
        };
        open();
        return {
            close: () => {
                closed = true;
                if (timer !== undefined) clearTimeout(timer);
                source?.close();
            },
        };
    }

    /** Sends one request and decodes its JSON answer, within the time-out. */
    async #send(
        method: "GET" | "POST" | "DELETE",
        path: string,
        query: Query,
        body: unknown,
        call: CallOptions = {},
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
            throw new TessalyError("the call was cancelled", "aborted", 0, route);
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
                throw new TessalyError(
                    `the service answered HTTP ${response.status} with a body that is not JSON`,
                    "response",
                    response.status,
                    route,
                    response.status,
                    text,
                    { cause },
                );
            }
            return { route, httpStatus: response.status, body: decoded };
        } catch (error) {
            if (error instanceof TessalyError) {
                throw error;
            }
            if (timedOut) {
                throw new TessalyError(
                    `no answer from the service within ${timeoutMs} ms`,
                    "timeout",
                    0,
                    route,
                    undefined,
                    undefined,
                    { cause: error },
                );
            }
            if (call.signal?.aborted) {
                throw new TessalyError("the call was cancelled", "aborted", 0, route, undefined, undefined, {
                    cause: error,
                });
            }
            const blocked = await this.#localNetworkAccessRefusal();
            if (blocked !== undefined) {
                throw new TessalyError(blocked, "local-network-access", 0, route, undefined, undefined, {
                    cause: error,
                });
            }
            if (await this.#answersWithoutReading()) {
                throw new TessalyError(ORIGIN_REFUSED_GUIDANCE, "origin-refused", 0, route, undefined, undefined, {
                    cause: error,
                });
            }
            const reason = error instanceof Error ? error.message : String(error);
            throw new TessalyError(
                `cannot reach the service at ${this.baseUrl} (${reason}); ` +
                    "is it running, and does this browser trust its certificate?",
                "network",
                0,
                route,
                undefined,
                undefined,
                { cause: error },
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
        throw this.#errorOf(answer, answer.httpStatus);
    }

    /** Answer of a plugin route: the envelope's data on 2000, else a rejection. */
    #plugin(answer: Answer): unknown {
        const body = answer.body;
        if (isObject(body) && typeof body.status === "number") {
            if (body.status === PLUGIN_SUCCESS) {
                return body.data;
            }
            throw this.#errorOf(answer, body.status);
        }
        // Errors raised before routing (a malformed or oversized request) come
        // as a plain error body whatever the path.
        throw this.#errorOf(answer, answer.httpStatus);
    }

    #errorOf(answer: Answer, status: number): TessalyError {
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
        // Outside a browser the refusal itself can be read.
        if (message.startsWith("origin not allowed:")) {
            return new TessalyError(
                `${message}; ${ORIGIN_REFUSED_GUIDANCE}`,
                "origin-refused",
                status,
                answer.route,
                answer.httpStatus,
                body,
            );
        }
        return new TessalyError(message, "service", status, answer.route, answer.httpStatus, body);
    }

    #expect(condition: boolean, answer: Answer): void {
        if (!condition) {
            throw new TessalyError(
                `unexpected answer to ${answer.route}`,
                "response",
                answer.httpStatus,
                answer.route,
                answer.httpStatus,
                answer.body,
            );
        }
    }
}
