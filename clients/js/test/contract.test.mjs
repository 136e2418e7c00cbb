// docs/openapi.yaml is the contract: every documented operation of the built
// service (TESSALY_BINARY, a private scheduler with the virtual label
// printer) gets its documented cases, and each answer's status must be one
// the document lists for that operation and its body must match the
// document, checked by an independent OpenAPI response validator. Skipped
// when TESSALY_BINARY is not set.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import https from "node:https";
import tls from "node:tls";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { parse } from "yaml";
import responseValidator from "openapi-response-validator";
import { Validator } from "@seriousme/openapi-schema-validator";
import { serviceAvailable, startServiceTarget, VIRTUAL_QUEUE } from "./support/service-target.mjs";
import { repoRoot, testIdentity } from "./support/tls.mjs";

const OpenAPIResponseValidator = responseValidator.default ?? responseValidator;
const skip = process.env.TESSALY_BINARY ? false : "TESSALY_BINARY is not set";
const doc = parse(readFileSync(join(repoRoot, "docs/openapi.yaml"), "utf8"));
const PNG_3x2 = "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR42mP4z8DAAMFwFgA72AX7NhGY6gAAAABJRU5ErkJggg==";
const PDF = readFileSync(join(repoRoot, "clients/js/test/fixtures/label.pdf")).toString("base64");
const METHODS = ["get", "head", "post", "delete", "options"];

/** Every documented operation: { method, template, operation }. */
function operations() {
    const found = [];
    for (const [template, item] of Object.entries(doc.paths)) {
        for (const method of METHODS) {
            if (item[method]) found.push({ method: method.toUpperCase(), template, operation: item[method] });
        }
    }
    return found;
}

function operationFor(method, path) {
    const bare = path.split("?")[0];
    return operations().find((o) => o.method === method &&
        new RegExp(`^${o.template.replace(/\{[^}]+\}/g, "[^/]+")}$`).test(bare));
}

const deref = (response) => response.$ref
    ? doc.components.responses[response.$ref.split("/").at(-1)] : response;

/** The validator's complaint about `answer` for its operation; undefined when it conforms. */
function conformance(method, path, answer) {
    const found = operationFor(method, path);
    if (!found) return `${method} ${path} is not documented`;
    const documented = found.operation.responses;
    if (!documented[String(answer.status)]) {
        return `${method} ${path} answered ${answer.status}, documented: ${Object.keys(documented).join(", ")}`;
    }
    const response = deref(documented[String(answer.status)]);
    if (method === "HEAD" || answer.status === 204) {
        return answer.text === "" ? undefined : `${method} ${path} answered ${answer.status} with a body`;
    }
    if (!response.content?.["application/json"]) return undefined; // the event stream
    let body;
    try {
        body = JSON.parse(answer.text);
    } catch {
        return `${method} ${path} answered ${answer.status} with a body that is not JSON: ${answer.text.slice(0, 80)}`;
    }
    const validator = new OpenAPIResponseValidator({
        responses: Object.fromEntries(Object.entries(documented).map(([code, r]) => [code, deref(r)])),
        components: doc.components,
    });
    const errors = validator.validateResponse(answer.status, body);
    return errors ? `${method} ${path} → ${answer.status}: ${JSON.stringify(errors.errors)} in ${answer.text}` : undefined;
}

function request(base, ca, { method, path, body, headers = {} }) {
    return new Promise((resolve, reject) => {
        const sent = body === undefined ? undefined : (typeof body === "string" ? body : JSON.stringify(body));
        const req = https.request(`${base}${path}`, { method, ca, servername: "localhost",
            headers: { ...(sent !== undefined ? { "Content-Type": "application/json" } : {}), ...headers } },
        (res) => {
            if ((res.headers["content-type"] ?? "").startsWith("text/event-stream")) {
                resolve({ status: res.statusCode, headers: res.headers, text: "" });
                req.destroy();
                return;
            }
            const chunks = [];
            res.on("data", (c) => chunks.push(c));
            res.on("end", () => resolve({ status: res.statusCode, headers: res.headers,
                text: Buffer.concat(chunks).toString("utf8") }));
        });
        req.on("error", reject);
        req.end(sent);
    });
}

/** A request written byte for byte; resolves with the status line's code and the body. */
function rawRequest(base, ca, text) {
    const url = new URL(base);
    return new Promise((resolve, reject) => {
        const socket = tls.connect({ host: url.hostname, port: Number(url.port), ca, servername: "localhost" }, () => {
            socket.end(text);
        });
        const chunks = [];
        socket.on("data", (c) => chunks.push(c));
        socket.on("error", reject);
        socket.on("close", () => {
            const all = Buffer.concat(chunks).toString("utf8");
            const status = Number(all.match(/^HTTP\/1\.1 (\d{3})/)?.[1] ?? 0);
            resolve({ status, headers: {}, text: all.slice(all.indexOf("\r\n\r\n") + 4) });
        });
    });
}

// [method, path, body, headers, expected status]; every documented operation has at least one.
const CASES = [
    ["GET", "/health", undefined, undefined, 200], ["OPTIONS", "/health", undefined, undefined, 204],
    ["GET", "/printers"], ["OPTIONS", "/printers"],
    ["POST", "/print", { printerID: VIRTUAL_QUEUE, fileBase64: PDF, fileName: "label.pdf" }, undefined, 202],
    ["POST", "/print", {}], ["POST", "/print", { printerID: "Nowhere", fileBase64: PDF }],
    ["POST", "/print", "{not json"], ["OPTIONS", "/print"],
    ["GET", "/local/ServerInfo"], ["OPTIONS", "/local/ServerInfo"],
    ["GET", "/api/GetPrinters"], ["GET", "/api/GetPrinters?isOnline=false&modelName=virtual"], ["OPTIONS", "/api/GetPrinters"],
    ["GET", `/api/GetWeight?printerName=${VIRTUAL_QUEUE}`], ["OPTIONS", "/api/GetWeight"],
    ["GET", `/api/GetDpi?printerName=${VIRTUAL_QUEUE}`], ["GET", "/api/GetDpi"], ["GET", "/api/GetDpi?printerName=Nowhere"],
    ["OPTIONS", "/api/GetDpi"],
    ["GET", `/api/GetPrintParams?printerName=${VIRTUAL_QUEUE}`], ["OPTIONS", "/api/GetPrintParams"],
    ["POST", "/api/SetPrintParams", { printerName: VIRTUAL_QUEUE, printDarkness: 9 }],
    ["POST", "/api/SetPrintParams", { printerName: VIRTUAL_QUEUE, printSpeed: 99 }], ["OPTIONS", "/api/SetPrintParams"],
    ["POST", "/api/printImage", { printerName: VIRTUAL_QUEUE, data: PNG_3x2, printWidth: 20, printHeight: 10 }],
    ["POST", "/api/printImage", { printerName: VIRTUAL_QUEUE, data: PNG_3x2, returnJob: true }],
    ["POST", "/api/printImage", { printerName: VIRTUAL_QUEUE, data: PNG_3x2, preview: true }],
    ["POST", "/api/printImage", { printerName: VIRTUAL_QUEUE, data: "aGVsbG8=" }], ["OPTIONS", "/api/printImage"],
    ["GET", "/jobs"], ["GET", "/jobs?limit=0"], ["OPTIONS", "/jobs"],
    ["GET", "/jobs/999999"], ["GET", "/jobs/abc"], ["DELETE", "/jobs/999999"], ["OPTIONS", "/jobs/1"],
    ["GET", "/api/GetJob?jobID=999999"], ["OPTIONS", "/api/GetJob"],
    ["POST", "/api/CancelJob", { jobID: 999999 }], ["OPTIONS", "/api/CancelJob"],
    ["GET", "/events"], ["OPTIONS", "/events"],
    ["GET", `/media?printerID=${VIRTUAL_QUEUE}`, undefined, undefined, 200], ["GET", "/media", undefined, undefined, 400],
    ["GET", "/media?printerID=Nowhere", undefined, undefined, 404], ["OPTIONS", "/media"],
    // A Host that is not the service's, on both kinds of route.
    ["GET", "/printers", undefined, { Host: "attacker.example" }, 421],
    ["GET", "/api/GetPrinters", undefined, { Host: "attacker.example" }, 421],
];

describe("the service answers as docs/openapi.yaml says", { skip }, () => {
    let target;
    let ca;
    before(async () => {
        assert.ok(serviceAvailable(), "the service binary and the sandbox script are needed");
        const identity = testIdentity();
        ca = readFileSync(identity.caPath);
        target = await startServiceTarget(identity);
    });
    after(() => target?.close());

    it("is a valid OpenAPI document whose operations all have ids, and the licence is the project's", async () => {
        const result = await new Validator().validate(structuredClone(doc));
        assert.equal(result.valid, true, JSON.stringify(result.errors));
        const ids = operations().map((o) => o.operation.operationId);
        assert.ok(ids.every((id) => typeof id === "string" && id !== ""), "an operation without an id");
        assert.equal(new Set(ids).size, ids.length, "operation ids repeat");
        assert.equal(doc.info.license.name, "Apache-2.0");
        assert.match(readFileSync(join(repoRoot, "LICENSE"), "utf8"), /Apache License\s+Version 2\.0/);
    });

    it("every documented operation is tried", () => {
        const tried = new Set(CASES.map(([m, p]) => {
            const o = operationFor(m, p);
            return o && `${o.method} ${o.template}`;
        }));
        const heads = new Set(operations().filter((o) => o.method === "HEAD").map((o) => `HEAD ${o.template}`));
        const missing = operations().map((o) => `${o.method} ${o.template}`)
            .filter((key) => !tried.has(key) && !heads.has(key));
        assert.deepEqual(missing, []);
    });

    for (const [method, path, body, headers, status] of CASES) {
        it(`${method} ${path}${headers ? ` (${JSON.stringify(headers)})` : ""}${body === undefined ? "" : ` ${JSON.stringify(body).slice(0, 60)}`}`, async () => {
            const answer = await request(target.url, ca, { method, path, body, headers });
            assert.equal(conformance(method, path, answer), undefined);
            if (status !== undefined) assert.equal(answer.status, status, answer.text);
        });
    }

    it("answers a page with the documented cross-origin headers", async () => {
        const answer = await request(target.url, ca, { method: "GET", path: "/health",
            headers: { Origin: "https://shop.example" } });
        assert.equal(answer.headers["access-control-allow-origin"], "*");
        assert.equal(answer.headers["access-control-allow-private-network"], "true");
        assert.match(answer.headers["access-control-allow-methods"], /GET.*POST.*DELETE.*OPTIONS/);
        assert.match(answer.headers["access-control-allow-headers"], /X-Tessaly-Token/);
    });

    it("HEAD on every GET route answers the GET's status without a body", async () => {
        const gets = operations().filter((o) => o.method === "GET");
        for (const o of gets) {
            const path = o.template.replace("{jobID}", "999999") +
                (o.template === "/media" ? `?printerID=${VIRTUAL_QUEUE}` : "");
            const head = await request(target.url, ca, { method: "HEAD", path });
            const get = await request(target.url, ca, { method: "GET", path });
            assert.equal(head.status, get.status, `HEAD ${path}`);
            assert.equal(conformance("HEAD", path, head), undefined);
        }
    });

    it("a body over the limit gets 413 naming the limit, on both kinds of route", async () => {
        for (const path of ["/print", "/api/printImage"]) {
            const big = JSON.stringify({ printerID: VIRTUAL_QUEUE, fileBase64: "A".repeat(27 * 1024 * 1024) });
            const answer = await request(target.url, ca, { method: "POST", path, body: big }).catch((e) => ({ status: 0, text: String(e) }));
            assert.equal(answer.status, 413, answer.text);
            assert.match(JSON.parse(answer.text).error, /26214400/);
            assert.equal(conformance("POST", path, answer), undefined);
        }
    });

    it("two differing Content-Length headers get 400", async () => {
        const answer = await rawRequest(target.url, ca,
            "POST /api/SetPrintParams HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
            "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}");
        assert.equal(answer.status, 400);
        assert.equal(conformance("POST", "/api/SetPrintParams", answer), undefined);
    });

    it("print answers name the queue that took the job", async () => {
        const printed = await request(target.url, ca, { method: "POST", path: "/print",
            body: { printerID: VIRTUAL_QUEUE, fileBase64: PDF, fileName: "label.pdf" } });
        const label = await request(target.url, ca, { method: "POST", path: "/api/printImage",
            body: { printerName: VIRTUAL_QUEUE.toLowerCase(), data: PNG_3x2, returnJob: true } });
        const plain = await request(target.url, ca, { method: "POST", path: "/api/printImage",
            body: { printerName: VIRTUAL_QUEUE.toLowerCase(), data: PNG_3x2 } });
        const answers = [JSON.parse(printed.text), JSON.parse(label.text).data, JSON.parse(plain.text)];
        assert.deepEqual(answers.map((a) => a.queue), [VIRTUAL_QUEUE, VIRTUAL_QUEUE, VIRTUAL_QUEUE]);
        assert.equal(JSON.parse(plain.text).data, true, "the envelope's data stays true");
        for (const [path, answer] of [["/print", printed], ["/api/printImage", label], ["/api/printImage", plain]]) {
            assert.equal(conformance("POST", path, answer), undefined);
        }
    });

    it("a page's text/plain body is read as JSON", async () => {
        const answer = await request(target.url, ca, { method: "POST", path: "/api/printImage",
            headers: { "Content-Type": "text/plain;charset=UTF-8" },
            body: { printerName: VIRTUAL_QUEUE, data: PNG_3x2, preview: true } });
        assert.equal(conformance("POST", "/api/printImage", answer), undefined);
        assert.equal(JSON.parse(answer.text).status, 2000);
    });

    it("the same Idempotency-Key with another body prints nothing and is refused", async () => {
        const key = `contract-${Date.now()}`;
        const first = await request(target.url, ca, { method: "POST", path: "/print", headers: { "Idempotency-Key": key },
            body: { printerID: VIRTUAL_QUEUE, fileBase64: PDF, fileName: "label.pdf" } });
        assert.equal(conformance("POST", "/print", first), undefined);
        const again = await request(target.url, ca, { method: "POST", path: "/print", headers: { "Idempotency-Key": key },
            body: { printerID: VIRTUAL_QUEUE, fileBase64: PDF, fileName: "label.pdf" } });
        const other = await request(target.url, ca, { method: "POST", path: "/print", headers: { "Idempotency-Key": key },
            body: { printerID: VIRTUAL_QUEUE, fileBase64: PDF, fileName: "other.pdf", copies: 2 } });
        assert.equal(JSON.parse(again.text).jobID, JSON.parse(first.text).jobID, "the retry answers the first job");
        assert.ok([409, 422].includes(other.status), `answered ${other.status}`);
        assert.equal(conformance("POST", "/print", other), undefined);
    });
});

describe("with a token, as docs/openapi.yaml says", { skip }, () => {
    let target;
    let ca;
    before(async () => {
        const identity = testIdentity();
        ca = readFileSync(identity.caPath);
        target = await startServiceTarget(identity, { TESSALY_TOKEN: "s3cret" });
    });
    after(() => target?.close());

    const cases = [
        { method: "GET", path: "/printers", headers: {}, status: 401 },
        { method: "GET", path: "/printers", headers: { "X-Tessaly-Token": "wrong" }, status: 401 },
        { method: "GET", path: "/printers", headers: { Authorization: "Bearer s3cret" }, status: 200 },
        { method: "GET", path: "/api/GetPrinters", headers: {}, status: 200, envelope: 4000 },
        { method: "GET", path: "/api/GetPrinters", headers: { "X-Tessaly-Token": "s3cret" }, status: 200, envelope: 2000 },
    ];
    for (const c of cases) {
        it(`${c.method} ${c.path} ${JSON.stringify(c.headers)} → ${c.status}${c.envelope ? ` (${c.envelope})` : ""}`, async () => {
            const answer = await request(target.url, ca, c);
            assert.equal(answer.status, c.status);
            if (c.envelope) assert.equal(JSON.parse(answer.text).status, c.envelope);
            assert.equal(conformance(c.method, c.path, answer), undefined);
        });
    }

    it("preflights need no token, on every path", async () => {
        const paths = Object.keys(doc.paths).map((p) => p.replace("{jobID}", "1"));
        for (const path of paths) {
            const answer = await request(target.url, ca, { method: "OPTIONS", path,
                headers: { Origin: "https://shop.example", "Access-Control-Request-Method": "GET" } });
            assert.equal(answer.status, 204, path);
            assert.equal(conformance("OPTIONS", path, answer), undefined);
        }
    });
});
