// The client against a local HTTPS stand-in that answers like the service:
// what each call sends, what it resolves with, and how each kind of failure
// reaches the caller.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { TessalyClient, TessalyError, toBase64 } from "../dist/index.js";
import { DEFAULT_PARAMS, STUB_PRINTERS, startStubService } from "./support/stub-service.mjs";
import { testIdentity } from "./support/tls.mjs";

// 3 × 2 pixel PNG (red, green, blue columns).
const PNG_3x2 = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR42mP4z8DAAMFwFgA72AX7NhGY6gAAAABJRU5ErkJggg==",
    "base64",
);

let stub;
let client;
before(async () => {
    stub = await startStubService(testIdentity());
    client = new TessalyClient({ baseUrl: stub.url, timeoutMs: 5000 });
});
after(() => stub.close());
beforeEach(() => {
    stub.requests.length = 0;
    stub.printed.length = 0;
    stub.params.clear();
    stub.jobs.clear();
    Object.assign(stub.options, { token: undefined, delayMs: 0, rawBody: undefined,
        jobStates: ["processing", "completed"], paramsMessage: undefined });
});

const lastRequest = () => stub.requests.at(-1);

describe("each call sends its route and resolves with the useful value", () => {
    const cases = [
        { call: (c) => c.health(), method: "GET", path: "/health", query: {},
          expect: { ok: true, service: "tessaly" } },
        { call: (c) => c.printers(), method: "GET", path: "/printers", query: {},
          expect: STUB_PRINTERS },
        { call: (c) => c.serverInfo(), method: "GET", path: "/local/ServerInfo", query: {},
          expect: { hostname: "stub", printParamsMode: "memory", version: "1.0" } },
        { call: (c) => c.getPrinters(), method: "GET", path: "/api/GetPrinters", query: {},
          expect: [
              { driverName: "Tessaly Virtual Label Printer", driverVersion: "1.0.0", portName: "FILE:", printerName: "Virtual_Label" },
              { driverName: "Maker LX 200", driverVersion: "1.0.0", portName: "USB", printerName: "Scale_Label" },
          ] },
        { call: (c) => c.getPrinters({ isOnline: false, modelName: "lx 200" }), method: "GET",
          path: "/api/GetPrinters", query: { isOnline: "false", modelName: "lx 200" },
          expect: (v) => v.map((p) => p.printerName).join() === "Scale_Label,Stopped_Label" },
        { call: (c) => c.getWeight("Scale Label"), method: "GET", path: "/api/GetWeight",
          query: { printerName: "Scale Label" }, expect: "0.125" },
        { call: (c) => c.getWeight(), method: "GET", path: "/api/GetWeight", query: {},
          // The first online printer has no scale.
          expect: (v) => v instanceof TessalyError && v.message === "get weight failed" },
        { call: (c) => c.getDpi("Virtual_Label"), method: "GET", path: "/api/GetDpi",
          query: { printerName: "Virtual_Label" }, expect: 203 },
        // "+" and "&" in a name reach the service unchanged.
        { call: (c) => c.getDpi("A+B & C"), method: "GET", path: "/api/GetDpi",
          query: { printerName: "A+B & C" }, expect: (e) => e.message === "printer not found: A+B & C" },
        { call: (c) => c.getPrintParams("Virtual_Label"), method: "GET", path: "/api/GetPrintParams",
          query: { printerName: "Virtual_Label" }, expect: DEFAULT_PARAMS },
        { call: (c) => c.setPrintParams("Virtual_Label", { printDarkness: 12 }), method: "POST",
          path: "/api/SetPrintParams", query: {}, body: { printDarkness: 12, printerName: "Virtual_Label" },
          expect: true },
        { call: (c) => c.printImage({ printerName: "Virtual_Label", data: PNG_3x2, printWidth: 50, orientation: 90 }),
          method: "POST", path: "/api/printImage", query: {},
          body: { printerName: "Virtual_Label", data: PNG_3x2.toString("base64"), printWidth: 50, orientation: 90 },
          expect: true },
        { call: (c) => c.print({ printerID: "Virtual_Label", file: new Uint8Array([37, 80, 68, 70]), fileName: "a.pdf", copies: 2 }),
          method: "POST", path: "/print", query: {},
          body: { printerID: "Virtual_Label", fileBase64: "JVBERg==", fileName: "a.pdf", copies: 2 },
          expect: { accepted: true, filePath: "/tmp/tessaly/jobs/a.pdf", message: "submitted to system print queue",
                    mimeType: "application/pdf", printerID: "Virtual_Label", status: 0 } },
    ];
    for (const c of cases) {
        it(`${c.method} ${c.path} ${JSON.stringify(c.query)}`, async () => {
            const value = await c.call(client).catch((e) => e);
            if (typeof c.expect === "function") {
                assert.ok(c.expect(value), `unexpected value ${JSON.stringify(value)}`);
            } else {
                assert.deepEqual(value, c.expect);
            }
            const request = lastRequest();
            assert.equal(request.method, c.method);
            assert.equal(request.path, c.path);
            assert.deepEqual(request.query, c.query);
            if (c.body) {
                assert.deepEqual(JSON.parse(request.body), c.body);
                assert.equal(request.headers["content-type"], "application/json");
            } else {
                assert.equal(request.body, "");
            }
            assert.equal(request.headers["x-tessaly-token"], undefined);
        });
    }

    it("a changed parameter reads back", async () => {
        await client.setPrintParams("Virtual_Label", { printSpeed: 2, gapHeight: 2500 });
        const params = await client.getPrintParams("Virtual_Label");
        assert.deepEqual(params, { ...DEFAULT_PARAMS, printSpeed: 2, gapHeight: 2500 });
    });

    it("a data URL from a canvas goes out unchanged", async () => {
        const dataUrl = `data:image/png;base64,${PNG_3x2.toString("base64")}`;
        await client.printImage({ printerName: "Virtual_Label", data: dataUrl });
        assert.equal(JSON.parse(lastRequest().body).data, dataUrl);
        assert.deepEqual(stub.printed[0].size, { width: 3, height: 2 });
    });
});

describe("jobs: the printed label's id, its state, cancel and waiting for the end", () => {
    const label = { printerName: "Virtual_Label", data: PNG_3x2 };

    it("printImage with returnJob and preview send their flags and resolve with the label", async () => {
        const job = await client.printImage(label, { returnJob: true });
        assert.deepEqual(JSON.parse(lastRequest().body).returnJob, true);
        assert.deepEqual(job, { jobID: 1, printerID: "Virtual_Label", widthDots: 3, heightDots: 2, dpi: 203 });
        const shown = await client.preview(label);
        assert.equal(JSON.parse(lastRequest().body).preview, true);
        assert.equal(shown.image, `data:image/png;base64,${PNG_3x2.toString("base64")}`);
        assert.equal(stub.printed.length, 1, "the preview printed nothing");
        assert.equal(await client.printImage(label), true);
        assert.equal(JSON.parse(lastRequest().body).returnJob, undefined);
    });

    const cases = [
        { name: "resolves once completed", states: ["pending", "processing", "completed"],
          expect: (v) => v.state === "completed" && v.jobID === 1 },
        { name: "rejects with the reasons when aborted", states: ["processing", "aborted aborted-by-system"],
          expect: (e) => e instanceof TessalyError && e.kind === "service" &&
              e.message === "job 1 aborted: Out of labels, aborted-by-system" && e.body.state === "aborted" },
        { name: "rejects when cancelled", states: ["held", "canceled job-canceled-by-user"],
          expect: (e) => e instanceof TessalyError && e.message === "job 1 canceled: job-canceled-by-user" },
        { name: "rejects when stopped", states: ["stopped"],
          expect: (e) => e instanceof TessalyError && e.message === "job 1 stopped" },
        { name: "times out while held", states: ["held"], timeoutMs: 120,
          expect: (e) => e instanceof TessalyError && e.kind === "timeout" && e.message === "job 1 is still held" },
    ];
    for (const c of cases) {
        it(`waitForJob ${c.name}`, async () => {
            stub.options.jobStates = c.states;
            const { jobID } = await client.printImage(label, { returnJob: true });
            const value = await client.waitForJob(jobID, { intervalMs: 20, timeoutMs: c.timeoutMs ?? 5000 })
                .catch((e) => e);
            assert.ok(c.expect(value), `unexpected ${value?.message ?? JSON.stringify(value)}`);
            assert.equal(lastRequest().path, `/jobs/${jobID}`);
        });
    }

    it("waitForJob asks again when the job's event arrives, not only on its interval", async () => {
        const made = [];
        class Source {
            constructor(url) { this.url = url; this.readyState = 1; this.listeners = {}; this.closed = false; made.push(this); }
            addEventListener(type, listener) { (this.listeners[type] ??= []).push(listener); }
            emit(type, data) { for (const l of this.listeners[type] ?? []) l({ data: JSON.stringify(data), lastEventId: "9" }); }
            close() { this.closed = true; this.readyState = 2; }
        }
        stub.options.jobStates = ["held", "completed"];
        const { jobID } = await client.printImage(label, { returnJob: true });
        const started = Date.now();
        const waiting = client.waitForJob(jobID, { intervalMs: 60_000, timeoutMs: 120_000, EventSourceClass: Source });
        await new Promise((resolve) => setTimeout(resolve, 50));
        assert.equal(made.length, 1);
        assert.match(made[0].url, /\/events$/);
        made[0].emit("job", { jobID: jobID + 1, state: "completed" });
        made[0].emit("job", { jobID, state: "completed" });
        const job = await waiting;
        assert.equal(job.state, "completed");
        assert.ok(Date.now() - started < 30_000, "woken by the event, not the minute-long interval");
        assert.ok(made[0].closed, "the stream is closed once the job has ended");
    });

    it("cancelJob sends DELETE and resolves with the cancelled job; an unknown job rejects", async () => {
        stub.options.jobStates = ["held"];
        const { jobID } = await client.printImage(label, { returnJob: true });
        const cancelled = await client.cancelJob(jobID);
        assert.equal(lastRequest().method, "DELETE");
        assert.equal(cancelled.state, "canceled");
        assert.deepEqual(cancelled.reasons, ["job-canceled-by-user"]);
        const missing = await client.job(99).catch((e) => e);
        assert.ok(missing instanceof TessalyError && missing.status === 404 && missing.message === "job 99 not found");
    });
});

describe("events(): typed events and a fresh stream when the browser gives up", () => {
    class FakeSource {
        static made = [];
        constructor(url) { this.url = url; this.readyState = 0; this.listeners = {}; this.closed = false; FakeSource.made.push(this); }
        addEventListener(type, listener) { (this.listeners[type] ??= []).push(listener); }
        emit(type, event) { for (const listener of this.listeners[type] ?? []) listener(event); }
        close() { this.closed = true; this.readyState = 2; }
    }

    it("hands each event its parsed JSON and id, and reopens a closed stream until close()", async () => {
        FakeSource.made = [];
        const seen = [];
        const stream = client.events({
            printer: (printer, id) => seen.push(["printer", printer.id, printer.ready, id]),
            job: (job, id) => seen.push(["job", job.jobID, job.state, id]),
            error: () => seen.push(["error"]),
        }, { retryMs: 10, EventSourceClass: FakeSource });
        const first = FakeSource.made[0];
        assert.equal(first.url, `${stub.url}/events`);
        first.emit("printer", { data: '{"id": "Virtual_Label", "ready": false}', lastEventId: "41" });
        first.emit("job", { data: '{"jobID": 7, "state": "completed"}', lastEventId: "42" });
        first.emit("job", { data: "not json", lastEventId: "43" });
        // The browser retries an open stream itself: no second one.
        first.readyState = 0;
        first.emit("error", {});
        await new Promise((resolve) => setTimeout(resolve, 40));
        assert.equal(FakeSource.made.length, 1);
        // Once it gives up, a new stream follows.
        first.readyState = 2;
        first.emit("error", {});
        await new Promise((resolve) => setTimeout(resolve, 40));
        assert.equal(FakeSource.made.length, 2);
        stream.close();
        assert.equal(FakeSource.made[1].closed, true);
        FakeSource.made[1].emit("error", {});
        await new Promise((resolve) => setTimeout(resolve, 40));
        assert.equal(FakeSource.made.length, 2, "closed for good");
        // The parse failure and the two errors before close(); nothing after it.
        assert.deepEqual(seen, [
            ["printer", "Virtual_Label", false, "41"], ["job", 7, "completed", "42"],
            ["error"], ["error"], ["error"],
        ]);
    });
});

describe("the token", () => {
    it("travels as the X-Tessaly-Token header and opens both kinds of route", async () => {
        stub.options.token = "s3cret";
        const tokenClient = new TessalyClient({ baseUrl: stub.url, token: "s3cret" });
        assert.deepEqual(await tokenClient.health(), { ok: true, service: "tessaly" });
        assert.equal(await tokenClient.getDpi("Virtual_Label"), 203);
        assert.equal(lastRequest().headers["x-tessaly-token"], "s3cret");
    });

    it("an empty token sends no header", async () => {
        await new TessalyClient({ baseUrl: stub.url, token: "" }).health();
        assert.equal(lastRequest().headers["x-tessaly-token"], undefined);
    });
});

describe("a refused origin is its own kind of failure, with guidance", () => {
    const cases = [
        { name: "plain route", call: (c) => c.health(), status: 403, envelopeStatus: undefined },
        { name: "plugin route", call: (c) => c.getPrinters(), status: 200, envelopeStatus: 4000 },
    ];
    for (const c of cases) {
        it(c.name, async () => {
            stub.options.allowedOrigins = ["https://shop.example"];
            try {
                const refused = new TessalyClient({ baseUrl: stub.url, fetch: (url, init) =>
                    fetch(url, { ...init, headers: { ...init.headers, Origin: "https://evil.example" } }) });
                const error = await c.call(refused).then(
                    (v) => assert.fail(`resolved with ${JSON.stringify(v)}`),
                    (e) => e,
                );
                assert.ok(error instanceof TessalyError, String(error));
                assert.equal(error.kind, "origin-refused");
                assert.match(error.message, /^origin not allowed: https:\/\/evil\.example; .*TESSALY_ALLOWED_ORIGINS/);
                assert.equal(error.code, "origin-refused");
                assert.equal(error.status, c.status);
                assert.equal(error.envelopeStatus, c.envelopeStatus);
            } finally {
                stub.options.allowedOrigins = undefined;
            }
        });
    }
});

describe("failures reject with the service's message, the HTTP status, the envelope's and a code", () => {
    // status is always the HTTP status; an envelope route's own code is envelopeStatus.
    const cases = [
        { name: "missing token on a plain route", token: "s3cret", call: (c) => c.health(),
          message: "unauthorized", status: 401, envelopeStatus: undefined, kind: "unauthorized", code: "unauthorized" },
        { name: "missing token on a plugin route", token: "s3cret", call: (c) => c.getPrinters(),
          message: "unauthorized", status: 200, envelopeStatus: 4000, kind: "unauthorized", code: "unauthorized" },
        { name: "unknown printer on a plugin route", call: (c) => c.getDpi("Nowhere"),
          message: "printer not found: Nowhere", status: 200, envelopeStatus: 4000, code: "printer-not-found" },
        { name: "out-of-range parameter", call: (c) => c.setPrintParams("Virtual_Label", { printDarkness: 20 }),
          message: "`printDarkness` must be between 0 and 15", status: 200, envelopeStatus: 4000, code: "bad-request" },
        { name: "weight failure envelope", call: (c) => c.getWeight("Virtual_Label"),
          message: "get weight failed", status: 200, envelopeStatus: 5000, code: "weight-failed" },
        { name: "bad field on /print", call: (c) => c.print({ printerID: "Virtual_Label" }),
          message: "either `fileBase64` or `filePath` is required", status: 400, envelopeStatus: undefined, code: "bad-request" },
        { name: "unknown printer on /print", call: (c) => c.print({ printerID: "Nowhere", fileBase64: "JVBERg==" }),
          message: "printer not found: Nowhere", status: 404, envelopeStatus: undefined, code: "printer-not-found" },
        { name: "not a picture", call: (c) => c.printImage({ printerName: "Virtual_Label", data: "aGVsbG8=" }),
          message: "image size is invalid", status: 200, envelopeStatus: 4000, code: "bad-request" },
        { name: "unknown job", call: (c) => c.job(99),
          message: "job 99 not found", status: 404, envelopeStatus: undefined, code: "job-not-found" },
    ];
    for (const c of cases) {
        it(c.name, async () => {
            stub.options.token = c.token;
            const error = await c.call(client).then(
                (v) => assert.fail(`resolved with ${JSON.stringify(v)}`),
                (e) => e,
            );
            assert.ok(error instanceof TessalyError, String(error));
            assert.equal(error.kind, c.kind ?? "service");
            assert.equal(error.code, c.code);
            assert.equal(error.message, c.message);
            assert.equal(error.status, c.status);
            assert.equal(error.httpStatus, c.status);
            assert.equal(error.envelopeStatus, c.envelopeStatus);
            assert.equal(error.route, `${lastRequest().method} ${lastRequest().path}`);
        });
    }
});

describe("failures without a usable answer", () => {
    it("a slow answer ends in a time-out error after the call's own time-out", async () => {
        stub.options.delayMs = 1500;
        const started = Date.now();
        const error = await client.health({ timeoutMs: 200 }).catch((e) => e);
        assert.ok(error instanceof TessalyError);
        assert.equal(error.kind, "timeout");
        assert.equal(error.message, "no answer from the service within 200 ms");
        assert.ok(Date.now() - started < 1400, "the call waited for the answer");
    });

    it("the client's time-out applies when the call sets none", async () => {
        stub.options.delayMs = 1500;
        const quick = new TessalyClient({ baseUrl: stub.url, timeoutMs: 150 });
        assert.equal((await quick.getDpi("Virtual_Label").catch((e) => e)).kind, "timeout");
    });

    it("the caller's signal cancels the call", async () => {
        stub.options.delayMs = 1500;
        const controller = new AbortController();
        setTimeout(() => controller.abort(), 100);
        const error = await client.serverInfo({ signal: controller.signal }).catch((e) => e);
        assert.equal(error.kind, "aborted");
        const already = await client.serverInfo({ signal: AbortSignal.abort() }).catch((e) => e);
        assert.equal(already.kind, "aborted");
    });

    it("a closed port is a network error that names the address", async () => {
        const port = await new Promise((resolve) => {
            const probe = net.createServer().listen(0, "127.0.0.1", () => {
                const free = probe.address().port;
                probe.close(() => resolve(free));
            });
        });
        const error = await new TessalyClient({ baseUrl: `https://127.0.0.1:${port}` }).health().catch((e) => e);
        assert.equal(error.kind, "network");
        assert.match(error.message, new RegExp(`https://127\\.0\\.0\\.1:${port}`));
    });

    it("an answer that is not JSON is a response error", async () => {
        stub.options.rawBody = "<html>proxy error</html>";
        const error = await client.getDpi("Virtual_Label").catch((e) => e);
        assert.equal(error.kind, "response");
        assert.equal(error.body, "<html>proxy error</html>");
    });

    it("JSON of the wrong shape is a response error", async () => {
        stub.options.rawBody = JSON.stringify({ status: 2000, message: "", data: "203" });
        const error = await client.getDpi("Virtual_Label").catch((e) => e);
        assert.equal(error.kind, "response");
        assert.equal(error.message, "unexpected answer to GET /api/GetDpi");
    });
});

describe("toBase64", () => {
    it("encodes every byte value and large inputs, from each binary type", async () => {
        const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
        const expected = Buffer.from(bytes).toString("base64");
        assert.equal(await toBase64(bytes), expected);
        assert.equal(await toBase64(bytes.buffer), expected);
        assert.equal(await toBase64(new Blob([bytes])), expected);
        assert.equal(await toBase64(new Uint8Array(0)), "");
    });
});

describe("the newer options: one options object, idempotency keys, printerID and millimetres", () => {
    const label = { printerName: "Virtual_Label", data: PNG_3x2 };

    it("printImage takes returnJob, timeoutMs, idempotencyKey and signal in one object", async () => {
        const returnJob = Boolean(1);
        const job = await client.printImage(label, { returnJob, timeoutMs: 2000, idempotencyKey: "label-1",
            signal: new AbortController().signal });
        assert.equal(job.jobID, 1);
        assert.equal(lastRequest().headers["idempotency-key"], "label-1");
        // The older form (options, then call options) still works.
        assert.equal((await client.printImage(label, { returnJob: true }, { timeoutMs: 2000 })).jobID, 2);
        assert.equal(lastRequest().headers["idempotency-key"], undefined);
        const quick = await client.printImage(label, { timeoutMs: 1 }).catch((e) => e);
        assert.ok(quick === true || quick.code === "timeout", String(quick));
    });

    it("print sends the idempotency key and millimetres as points", async () => {
        await client.print({ printerID: "Virtual_Label", fileBase64: "JVBERi0xLjQK", pageWidthMm: 101.6, pageHeightMm: 50.8 },
            { idempotencyKey: "order-17" }).catch(() => undefined);
        const sent = lastRequest();
        assert.equal(sent.headers["idempotency-key"], "order-17");
        const body = JSON.parse(sent.body);
        assert.deepEqual([Math.round(body.pageWidth * 1000) / 1000, Math.round(body.pageHeight * 1000) / 1000], [288, 144]);
        assert.equal(body.pageWidthMm, undefined);
    });

    it("readyPrinters leaves out the online printer that cannot print", async () => {
        const ready = await client.readyPrinters();
        assert.deepEqual(ready.map((p) => p.id), ["Virtual_Label"]);
        assert.equal(lastRequest().path, "/printers");
    });

    it("printImage and preview take the printer as printerID", async () => {
        await client.preview({ printerID: "Virtual_Label", data: PNG_3x2 });
        const body = JSON.parse(lastRequest().body);
        assert.equal(body.printerName, "Virtual_Label");
        assert.equal(body.printerID, undefined);
    });

    it("a token left undefined sends no header", async () => {
        const token = undefined;
        await new TessalyClient({ baseUrl: stub.url, token }).health();
        assert.equal(lastRequest().headers["x-tessaly-token"], undefined);
    });

    it("a success envelope's message reaches the caller", async () => {
        const heard = [];
        const noted = new TessalyClient({ baseUrl: stub.url, onMessage: (message, route) => heard.push([message, route]) });
        stub.options.paramsMessage = "stand-in values: the queue has none stored";
        const params = await noted.getPrintParams("Virtual_Label");
        assert.equal(params.message, "stand-in values: the queue has none stored");
        assert.deepEqual(heard, [["stand-in values: the queue has none stored", "GET /api/GetPrintParams"]]);
        // Sent back, the note is left out.
        await noted.setPrintParams("Virtual_Label", params);
        assert.equal(JSON.parse(lastRequest().body).message, undefined);
        stub.options.paramsMessage = undefined;
        assert.equal("message" in (await noted.getPrintParams("Virtual_Label")), false);
    });
});

describe("waitForJob shares one stream and ends at once", () => {
    class Source {
        static made = [];
        constructor(url) { this.url = url; this.readyState = 1; this.listeners = {}; this.closed = false; Source.made.push(this); }
        addEventListener(type, listener) { (this.listeners[type] ??= []).push(listener); }
        emit(type, data) { for (const l of this.listeners[type] ?? []) l({ data: JSON.stringify(data), lastEventId: "9" }); }
        close() { this.closed = true; this.readyState = 2; }
    }
    const label = { printerName: "Virtual_Label", data: PNG_3x2 };

    it("36 waits and an events() listener use one stream, closed when the last leaves", async () => {
        Source.made = [];
        stub.options.jobStates = ["held", "completed"];
        const ids = [];
        for (let i = 0; i < 36; i++) ids.push((await client.printImage(label, { returnJob: true })).jobID);
        const seen = [];
        const listener = client.events({ job: (job) => seen.push(job.jobID) }, { EventSourceClass: Source });
        const waits = ids.map((id) => client.waitForJob(id, { intervalMs: 60_000, timeoutMs: 60_000, EventSourceClass: Source }));
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.equal(Source.made.length, 1, "one stream for every listener");
        for (const id of ids) Source.made[0].emit("job", { jobID: id, state: "completed" });
        const jobs = await Promise.all(waits);
        assert.ok(jobs.every((job) => job.state === "completed"));
        assert.equal(seen.length, 36);
        assert.equal(Source.made[0].closed, false, "events() still listens");
        listener.close();
        assert.equal(Source.made[0].closed, true);
    });

    it("a stream that opens again after failing wakes the wait: the job's end may have been missed", async () => {
        Source.made = [];
        stub.options.jobStates = ["held", "completed"];
        const { jobID } = await client.printImage(label, { returnJob: true });
        const waiting = client.waitForJob(jobID, { intervalMs: 60_000, timeoutMs: 60_000, EventSourceClass: Source });
        await new Promise((resolve) => setTimeout(resolve, 50));
        const stream = Source.made[0];
        stream.readyState = 0;
        stream.emit("error", {});
        await new Promise((resolve) => setTimeout(resolve, 20));
        stream.readyState = 1;
        stream.emit("open", {});
        assert.equal((await waiting).state, "completed");
    });

    it("a snapshot after a reconnect wakes the wait", async () => {
        Source.made = [];
        stub.options.jobStates = ["held", "completed"];
        const { jobID } = await client.printImage(label, { returnJob: true });
        const waiting = client.waitForJob(jobID, { intervalMs: 60_000, timeoutMs: 60_000, EventSourceClass: Source });
        await new Promise((resolve) => setTimeout(resolve, 50));
        Source.made[0].emit("snapshot", { printers: [], jobs: [] });
        assert.equal((await waiting).state, "completed");
    });

    // Against the 5 s interval of a wait with a stream: the abort and the
    // time-out must not wait for it.
    const ends = [
        { name: "an abort", options: (signal) => ({ signal, timeoutMs: 60_000 }), code: "aborted", abort: true },
        { name: "the time-out", options: () => ({ timeoutMs: 150 }), code: "timeout", abort: false },
    ];
    for (const c of ends) {
        it(`${c.name} ends the wait before the next interval`, async () => {
            Source.made = [];
            stub.options.jobStates = ["held"];
            const { jobID } = await client.printImage(label, { returnJob: true });
            const controller = new AbortController();
            const waiting = client.waitForJob(jobID, { ...c.options(controller.signal), EventSourceClass: Source })
                .catch((e) => e);
            let settled = false;
            waiting.then(() => { settled = true; });
            await new Promise((resolve) => setTimeout(resolve, 100));
            if (c.abort) controller.abort();
            // Settles within a few turns after the abort or the deadline, not after the 5 s interval.
            for (let i = 0; i < 50 && !settled; i++) await new Promise((resolve) => setTimeout(resolve, 20));
            assert.ok(settled, "still waiting after the abort or the deadline");
            const error = await waiting;
            assert.equal(error.code, c.code);
            assert.equal(Source.made[0].closed, true);
        });
    }
});
