// A small stand-in for the Tessaly service, for tests that need an HTTPS peer
// answering like the service: same routes, envelopes, statuses, cross-origin
// headers and token rule, with a fixed set of printers kept in memory. It
// listens on loopback only and records every request it gets.
import https from "node:https";
import { readFileSync } from "node:fs";
import { pngSize } from "./png.mjs";

const CORS_HEADERS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "Content-Type, Authorization, X-Tessaly-Token, X-Requested-With",
    "Access-Control-Allow-Private-Network": "true",
    "Access-Control-Max-Age": "86400",
};

const REASONS = { 202: "Accepted", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
    404: "Not Found", 500: "Internal Server Error", 502: "Bad Gateway" };

export const DEFAULT_PARAMS = Object.freeze({
    gapHeight: 3000, gapOffset: 0, gapType: 0, grayType: 0, horizontalOffset: 0,
    isRound: 0, postPrint: 1, printDarkness: 8, printSpeed: 5, verticalOffset: 0,
});
const RANGES = { gapType: [0, 2], grayType: [0, 3], isRound: [0, 1], postPrint: [0, 3],
    printDarkness: [0, 15], printSpeed: [0, 7] };

export const STUB_PRINTERS = Object.freeze([
    { id: "Virtual_Label", name: "Virtual Label", model: "Tessaly Virtual Label Printer",
      deviceURI: "file:///dev/null", state: 3, isOnline: true, cupsState: 3, ready: true, reasons: [] },
    // Online, but out of labels: it cannot print.
    { id: "Scale_Label", name: "Scale Label", model: "Maker LX 200",
      deviceURI: "usb://Maker/LX%20200?serial=A1B2", state: 3, isOnline: true, cupsState: 3, ready: false,
      reasons: [{ keyword: "media-empty", severity: "error" }], stateReasons: "media-empty-error" },
    { id: "Stopped_Label", name: "Stopped Label", model: "Maker LX 200",
      deviceURI: "usb://Maker/LX%20200?serial=C3D4", state: 5, isOnline: false, cupsState: 5,
      stateReasons: "paused", ready: false, reasons: [{ keyword: "paused", severity: "error" }] },
]);

class HttpError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

function sortedJSON(value) {
    const sort = (v) => Array.isArray(v) ? v.map(sort)
        : v && typeof v === "object"
            ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sort(v[k])])) : v;
    return JSON.stringify(sort(value), null, 2);
}

function findPrinter(name) {
    const key = String(name).trim().replace(/^[_+]+/, "").trim().toLowerCase();
    const matches = STUB_PRINTERS.filter((p) =>
        key !== "" && [p.id, p.name, p.model].some((v) => v.toLowerCase() === key));
    if (matches.length === 0) {
        throw new HttpError(404, `printer not found: ${name}`);
    }
    return matches.find((p) => p.isOnline) ?? matches[0];
}

function requireString(object, key, missingText = `missing required field: ${key}`) {
    if (!(key in object)) throw new HttpError(400, missingText);
    if (typeof object[key] !== "string" || object[key] === "") {
        throw new HttpError(400, `\`${key}\` must be a non-empty string`);
    }
    return object[key];
}

function parseObject(body) {
    const value = JSON.parse(body.toString("utf8")); // a SyntaxError becomes a 500, as in the service
    if (value === null || typeof value !== "object" || Array.isArray(value)) {
        throw new HttpError(400, "request body must be a JSON object");
    }
    return value;
}

function decodeBase64(text) {
    const payload = text.startsWith("data:") && text.includes(",") ? text.slice(text.indexOf(",") + 1) : text;
    const bytes = Buffer.from(payload.trim(), "base64");
    if (bytes.length === 0) throw new HttpError(400, "image data is empty");
    return bytes;
}

/**
 * Starts the stub. `pfx`/`passphrase` (or `p12Path`/`passPath`) give its TLS
 * identity. Returns { url, port, requests, printed, params, options, close() }.
 * `options.token` turns the token check on; `options.delayMs` delays every
 * answer; `options.rawBody` replaces every answer's body;
 * `options.allowedOrigins` (a list) refuses requests from other origins as the
 * service does.
 */
export async function startStubService({ p12Path, passPath, pfx, passphrase, token } = {}) {
    const identity = {
        pfx: pfx ?? readFileSync(p12Path),
        passphrase: passphrase ?? readFileSync(passPath, "utf8").trim(),
    };
    const state = {
        requests: [],
        printed: [],
        params: new Map(),
        // Job id → the states its next answers give, the last one repeated.
        jobs: new Map(),
        options: { token, delayMs: 0, rawBody: undefined, jobStates: ["processing", "completed"] },
    };
    const jobAnswer = (id, states) => {
        const step = states.length > 1 ? states.shift() : states[0];
        const [stateName, ...reasons] = step.split(" ");
        const finished = ["canceled", "aborted", "completed"].includes(stateName);
        return { jobID: id, printerID: "Virtual_Label", state: stateName, reasons,
            message: stateName === "aborted" ? "Out of labels" : "", createdAt: "2026-12-16T22:50:01Z",
            completedAt: finished ? "2026-12-16T22:50:03Z" : null, impressionsCompleted: 0, finished };
    };
    const findJob = (path) => {
        const id = Number(path.slice("/jobs/".length));
        const states = state.jobs.get(id);
        if (!states) throw new HttpError(404, `job ${id} not found`);
        return [id, states];
    };

    const routes = {
        "GET /health": () => ({ status: 200, json: { ok: true, service: "tessaly" } }),
        "GET /printers": () => ({ status: 200, json: { printers: STUB_PRINTERS } }),
        "POST /print": ({ body }) => {
            const job = parseObject(body);
            const printerID = requireString(job, "printerID");
            if (!("fileBase64" in job) && !("filePath" in job)) {
                throw new HttpError(400, "either `fileBase64` or `filePath` is required");
            }
            if (!("fileBase64" in job)) {
                throw new HttpError(400, "`filePath` is disabled; send `fileBase64` or set TESSALY_ALLOW_FILE_PATHS=1");
            }
            const printer = findPrinter(printerID);
            const bytes = Buffer.from(job.fileBase64, "base64");
            if (bytes.length === 0) throw new HttpError(400, "uploaded file is empty");
            const fileName = job.fileName ?? "print-job";
            const mimeType = job.mimeType ?? (/\.png$/i.test(fileName) ? "image/png" : "application/pdf");
            state.printed.push({ route: "/print", printer: printer.id, bytes, mimeType, job });
            return { status: 202, json: { accepted: true, printerID: printer.id,
                filePath: `/tmp/tessaly/jobs/${fileName}`, mimeType, status: 0,
                message: "submitted to system print queue" } };
        },
        "GET /local/ServerInfo": () => ({ plugin: { version: "1.0", hostname: "stub", printParamsMode: "memory" } }),
        "GET /api/GetPrinters": ({ query }) => {
            const flag = query.get("isOnline");
            const onlineOnly = flag === undefined || flag === "" ? true : ["true", "1", "yes"].includes(flag.toLowerCase());
            const filter = (query.get("modelName") ?? "").toLowerCase();
            const printers = STUB_PRINTERS
                .filter((p) => !onlineOnly || p.isOnline)
                .filter((p) => filter === "" || p.model.toLowerCase().includes(filter))
                .map((p) => ({ printerName: p.id, driverName: p.model, driverVersion: "1.0.0",
                    portName: p.deviceURI.startsWith("usb://") ? "USB" : "FILE:" }));
            return { plugin: { printers } };
        },
        "GET /api/GetWeight": ({ query }) => {
            try {
                const name = (query.get("printerName") ?? "").trim();
                const printer = name === "" ? STUB_PRINTERS.find((p) => p.isOnline) : findPrinter(name);
                if (!printer.deviceURI.startsWith("usb://") || !printer.isOnline) throw new Error("no scale");
                return { plugin: "0.125" };
            } catch {
                return { failure: [5000, "get weight failed"] };
            }
        },
        "GET /api/GetDpi": ({ query }) => {
            const name = query.get("printerName");
            if (!name) throw new HttpError(400, "missing required query parameter: printerName");
            findPrinter(name);
            return { plugin: 203 };
        },
        "GET /api/GetPrintParams": ({ query }) => {
            const name = query.get("printerName");
            if (!name) throw new HttpError(400, "missing required query parameter: printerName");
            findPrinter(name);
            return { plugin: state.params.get(name) ?? { ...DEFAULT_PARAMS }, message: state.options.paramsMessage };
        },
        "POST /api/SetPrintParams": ({ body }) => {
            const object = parseObject(body);
            const name = requireString(object, "printerName");
            findPrinter(name);
            const next = { ...(state.params.get(name) ?? DEFAULT_PARAMS) };
            for (const key of Object.keys(DEFAULT_PARAMS)) {
                if (!(key in object)) continue;
                const value = Number(object[key]);
                if (!Number.isInteger(value)) throw new HttpError(400, `\`${key}\` must be an integer`);
                const range = RANGES[key];
                if (range && (value < range[0] || value > range[1])) {
                    throw new HttpError(400, `\`${key}\` must be between ${range[0]} and ${range[1]}`);
                }
                next[key] = value;
            }
            state.params.set(name, next);
            return { plugin: true };
        },
        "POST /api/printImage": ({ body }) => {
            const object = parseObject(body);
            const name = requireString(object, "printerName");
            const bytes = decodeBase64(requireString(object, "data"));
            const size = pngSize(bytes);
            if (!size) throw new HttpError(400, "image size is invalid");
            const printer = findPrinter(name);
            const label = { printerID: printer.id, widthDots: size.width, heightDots: size.height, dpi: 203 };
            if (object.preview === true) {
                return { plugin: { ...label, image: `data:image/png;base64,${bytes.toString("base64")}` } };
            }
            state.printed.push({ route: "/api/printImage", printer: printer.id, bytes, size,
                printWidth: object.printWidth, printHeight: object.printHeight,
                copies: object.copies ?? 1, orientation: object.orientation ?? 0 });
            if (object.returnJob === true) {
                const jobID = state.jobs.size + 1;
                state.jobs.set(jobID, [...state.options.jobStates]);
                return { plugin: { ...label, jobID } };
            }
            return { plugin: true };
        },
        "GET /jobs/*": ({ path }) => {
            const [id, states] = findJob(path);
            return { status: 200, json: jobAnswer(id, states) };
        },
        "DELETE /jobs/*": ({ path }) => {
            const [id, states] = findJob(path);
            states.splice(0, states.length, "canceled job-canceled-by-user");
            return { status: 200, json: jobAnswer(id, states) };
        },
    };

    function send(res, status, body, contentType = "application/json; charset=utf-8") {
        const bytes = Buffer.from(body);
        res.writeHead(status, REASONS[status] ?? "OK", {
            "Content-Type": contentType, "Content-Length": bytes.length, Connection: "close", ...CORS_HEADERS,
        });
        res.end(bytes);
    }

    function answer(req, res, body) {
        const url = new URL(req.url, "https://stub");
        const path = url.pathname;
        // Decoded as the service does: percent escapes only, "+" stays "+".
        const query = new Map(url.search.slice(1).split("&").filter((item) => item !== "").map((item) => {
            const at = item.indexOf("=");
            const [name, value] = at < 0 ? [item, ""] : [item.slice(0, at), item.slice(at + 1)];
            return [decodeURIComponent(name), decodeURIComponent(value)];
        }));
        const plugin = path.startsWith("/api/") || path.startsWith("/local/");
        state.requests.push({ method: req.method, path, query: Object.fromEntries(query),
            headers: req.headers, body: body.toString("utf8") });
        if (state.options.rawBody !== undefined) {
            return send(res, 200, state.options.rawBody);
        }
        try {
            const allowed = state.options.allowedOrigins;
            if (allowed && req.headers.origin !== undefined && !allowed.includes(req.headers.origin)) {
                throw new HttpError(403, `origin not allowed: ${req.headers.origin}`);
            }
            const expected = state.options.token;
            if (expected) {
                const ok = req.headers["x-tessaly-token"] === expected ||
                    req.headers.authorization === `Bearer ${expected}`;
                if (!ok) throw new HttpError(401, "unauthorized");
            }
            if (req.method === "OPTIONS") return send(res, 204, "", "text/plain; charset=utf-8");
            const key = /^\/jobs\/[^/]+$/.test(path) ? "/jobs/*" : path;
            const handler = routes[`${req.method} ${key}`];
            if (!handler) throw new HttpError(404, "route not found");
            const result = handler({ query, body, path });
            if (result.plugin !== undefined) {
                return send(res, 200, sortedJSON({ data: result.plugin, message: result.message ?? "", status: 2000 }));
            }
            if (result.failure) {
                return send(res, 200, sortedJSON({ error: result.failure[1], status: result.failure[0] }));
            }
            return send(res, result.status, sortedJSON(result.json));
        } catch (error) {
            const status = error instanceof HttpError ? error.status : 500;
            if (plugin) {
                return send(res, 200, sortedJSON({ data: null, message: error.message, status: 4000 }));
            }
            return send(res, status, sortedJSON({ error: error.message, ok: false }));
        }
    }

    const server = https.createServer(identity, (req, res) => {
        const chunks = [];
        req.on("data", (chunk) => chunks.push(chunk));
        req.on("end", () => {
            const body = Buffer.concat(chunks);
            setTimeout(() => answer(req, res, body), state.options.delayMs);
        });
    });
    await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", resolve);
    });
    const port = server.address().port;
    return {
        port,
        url: `https://127.0.0.1:${port}`,
        ...state,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}
