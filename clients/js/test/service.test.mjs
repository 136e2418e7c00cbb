// The client against the built service (TESSALY_BINARY) and a private CUPS
// scheduler with the virtual label printer: every route answers as documented,
// jobs land in the scheduler's capture folder, and the token is enforced.
// Skipped when TESSALY_BINARY is not set.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import https from "node:https";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { TessalyClient, TessalyError } from "../dist/index.js";
import { pngSize } from "./support/png.mjs";
import { serviceAvailable, startServiceTarget, VIRTUAL_QUEUE } from "./support/service-target.mjs";
import { repoRoot, testIdentity } from "./support/tls.mjs";

const skip = process.env.TESSALY_BINARY ? false : "TESSALY_BINARY is not set";

// 3 × 2 pixel PNG.
const PNG_3x2 = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR42mP4z8DAAMFwFgA72AX7NhGY6gAAAABJRU5ErkJggg==",
    "base64",
);

/** Path → methods of docs/openapi.yaml (OPTIONS left out). */
function documentedRoutes() {
    const yaml = readFileSync(join(repoRoot, "docs/openapi.yaml"), "utf8");
    const routes = [];
    let inPaths = false;
    let path;
    for (const line of yaml.split("\n")) {
        if (/^\S/.test(line)) inPaths = line.startsWith("paths:");
        if (!inPaths) continue;
        path = line.match(/^ {2}(\/\S*):\s*$/)?.[1] ?? path;
        const method = line.match(/^ {4}(get|post|put|delete|patch):/)?.[1];
        if (method) routes.push([method.toUpperCase(), path]);
    }
    return routes;
}

/** One raw request; resolves with { status, headers, body (parsed when JSON) }. */
function raw(url, method, ca, body) {
    return new Promise((resolve, reject) => {
        const request = https.request(url, { method, ca, headers: body ? { "Content-Type": "application/json" } : {} },
            (response) => {
                // A stream never ends: its head is the answer.
                if ((response.headers["content-type"] ?? "").startsWith("text/event-stream")) {
                    resolve({ status: response.statusCode, headers: response.headers, body: "" });
                    request.destroy();
                    return;
                }
                const chunks = [];
                response.on("data", (c) => chunks.push(c));
                response.on("end", () => {
                    const text = Buffer.concat(chunks).toString("utf8");
                    let parsed = text;
                    try { parsed = JSON.parse(text); } catch { /* not JSON */ }
                    resolve({ status: response.statusCode, headers: response.headers, body: parsed });
                });
            });
        request.on("error", reject);
        request.end(body);
    });
}

const isRouteNotFound = (answer) =>
    (answer.body?.error ?? answer.body?.message) === "route not found";

describe("the client against the service", { skip }, () => {
    let target;
    let client;
    let ca;
    before(async () => {
        assert.ok(serviceAvailable(), "the service binary and the sandbox script are needed");
        const identity = testIdentity();
        ca = readFileSync(identity.caPath);
        target = await startServiceTarget(identity);
        client = new TessalyClient({ baseUrl: target.url });
    });
    after(() => target?.close());

    it("serves every documented route, and only the documented methods", async () => {
        const routes = documentedRoutes();
        assert.equal(routes.length, 17);
        for (const [method, path] of routes) {
            const answer = await raw(`${target.url}${path}`, method, ca, method === "POST" ? "{}" : undefined);
            assert.ok(!isRouteNotFound(answer), `${method} ${path} is not served`);
            for (const other of ["GET", "POST", "DELETE"].filter((m) => m !== method)) {
                if (routes.some(([m, p]) => m === other && p === path)) continue;
                const refused = await raw(`${target.url}${path}`, other, ca, other === "POST" ? "{}" : undefined);
                assert.ok(isRouteNotFound(refused), `${other} ${path} answered ${JSON.stringify(refused.body)}`);
            }
        }
    });

    it("answers preflights with the cross-origin headers", async () => {
        const answer = await raw(`${target.url}/api/printImage`, "OPTIONS", ca);
        assert.equal(answer.status, 204);
        assert.equal(answer.headers["access-control-allow-origin"], "*");
        assert.equal(answer.headers["access-control-allow-private-network"], "true");
        assert.match(answer.headers["access-control-allow-headers"], /X-Tessaly-Token/);
    });

    it("describes itself and lists the virtual printer", async () => {
        assert.deepEqual(await client.health(), { ok: true, service: "tessaly" });
        const info = await client.serverInfo();
        assert.equal(info.version, "1.0");
        assert.equal(info.printParamsMode, "memory");
        const plugin = await client.getPrinters();
        assert.deepEqual(plugin.map((p) => p.printerName), [VIRTUAL_QUEUE]);
        const records = await client.printers();
        assert.equal(records[0].id, VIRTUAL_QUEUE);
        // The scheduler reports the PPD's NickName as the make and model.
        assert.equal(records[0].model, "Tessaly Virtual Label Printer, 203 dpi");
        assert.equal(await client.getDpi(VIRTUAL_QUEUE), 203);
    });

    it("prints a PDF that reaches the queue unchanged", async () => {
        const pdf = readFileSync(join(repoRoot, "clients/js/test/fixtures/label.pdf"));
        const result = await client.print({ printerID: VIRTUAL_QUEUE, file: pdf, fileName: "label.pdf" });
        assert.equal(result.accepted, true);
        assert.equal(result.mimeType, "application/pdf");
        const job = await target.waitForJob((bytes) => bytes.subarray(0, 5).toString("latin1") === "%PDF-");
        assert.ok(job.equals(pdf), "the queue received other bytes");
    });

    it("prints a picture rendered at the label size in printer dots", async () => {
        assert.equal(await client.printImage({ printerName: VIRTUAL_QUEUE, data: PNG_3x2, printWidth: 50, printHeight: 30 }), true);
        const job = await target.waitForJob((bytes) => pngSize(bytes) !== undefined);
        assert.deepEqual(pngSize(job), { width: 400, height: 240 });
    });

    it("reads, changes and refuses print parameters", async () => {
        const before = await client.getPrintParams(VIRTUAL_QUEUE);
        assert.deepEqual(before, { gapHeight: 3000, gapOffset: 0, gapType: 0, grayType: 0, horizontalOffset: 0,
            isRound: 0, postPrint: 1, printDarkness: 8, printSpeed: 5, verticalOffset: 0 });
        assert.equal(await client.setPrintParams(VIRTUAL_QUEUE, { printDarkness: 12, gapType: 2 }), true);
        assert.deepEqual(await client.getPrintParams(VIRTUAL_QUEUE), { ...before, printDarkness: 12, gapType: 2 });
        const error = await client.setPrintParams(VIRTUAL_QUEUE, { printSpeed: 9 }).catch((e) => e);
        assert.ok(error instanceof TessalyError);
        assert.equal(error.message, "`printSpeed` must be between 0 and 7");
        assert.deepEqual([error.status, error.envelopeStatus, error.code], [200, 4000, "bad-request"]);
    });

    it("turns error envelopes and error statuses into rejections", async () => {
        const cases = [
            { call: () => client.getDpi("Nowhere"), message: "printer not found: Nowhere", status: 200,
              envelopeStatus: 4000, code: "printer-not-found" },
            { call: () => client.getWeight(VIRTUAL_QUEUE), message: "get weight failed", status: 200,
              envelopeStatus: 5000, code: "weight-failed" },
            // /print takes the queue's exact ID, not a loose name.
            { call: () => client.print({ printerID: "Nowhere", fileBase64: "JVBERg==" }),
              message: "printer not found for printerID: Nowhere", status: 404, code: "printer-not-found" },
            { call: () => client.printImage({ printerName: VIRTUAL_QUEUE, data: "aGVsbG8=" }),
              message: "image size is invalid", status: 200, envelopeStatus: 4000, code: "bad-request" },
            { call: () => client.media("Nowhere"), message: "printer not found: Nowhere", status: 404,
              code: "printer-not-found" },
        ];
        for (const c of cases) {
            const error = await c.call().catch((e) => e);
            assert.ok(error instanceof TessalyError, String(error));
            assert.deepEqual([error.message, error.status, error.envelopeStatus, error.code],
                [c.message, c.status, c.envelopeStatus, c.code]);
        }
    });

    it("tells a printer's label sizes, printable width and resolution in millimetres", async () => {
        const media = await client.media(VIRTUAL_QUEUE);
        assert.equal(media.printerID, VIRTUAL_QUEUE);
        assert.deepEqual(media.resolution, { xDpi: 203, yDpi: 203 });
        assert.equal(media.defaultSize, "w288h432");
        const fourBySix = media.sizes.find((size) => size.keyword === "w288h432");
        assert.deepEqual([fourBySix.name, fourBySix.widthMm, fourBySix.heightMm], ["4 x 6 in", 101.6, 152.4]);
        assert.equal(fourBySix.printableWidthDots, 812);
        // The PPD's custom sizes reach 295 points across.
        assert.deepEqual([media.custom.maxWidthMm, media.maxPrintableWidthMm], [104.07, 104.07]);
    });
});

describe("the token of the service", { skip }, () => {
    let target;
    before(async () => {
        target = await startServiceTarget(testIdentity(), { TESSALY_TOKEN: "s3cret" });
    });
    after(() => target?.close());

    it("is required on both kinds of route and accepted as the header", async () => {
        const anonymous = new TessalyClient({ baseUrl: target.url });
        const plain = await anonymous.health().catch((e) => e);
        assert.deepEqual([plain.message, plain.status, plain.kind, plain.code], ["unauthorized", 401, "unauthorized", "unauthorized"]);
        const plugin = await anonymous.getPrinters().catch((e) => e);
        assert.deepEqual([plugin.message, plugin.status, plugin.envelopeStatus, plugin.code],
            ["unauthorized", 200, 4000, "unauthorized"]);
        // A wrong token is not "reachable", though the service answered.
        const wrong = await new TessalyClient({ baseUrl: target.url, token: "wrong" }).checkAccess();
        assert.deepEqual([wrong.reachable, wrong.answered, wrong.error?.code], [false, true, "unauthorized"]);
        const right = await new TessalyClient({ baseUrl: target.url, token: "s3cret" }).checkAccess();
        assert.deepEqual([right.reachable, right.answered], [true, true]);
        const withToken = new TessalyClient({ baseUrl: target.url, token: "s3cret" });
        assert.deepEqual(await withToken.health(), { ok: true, service: "tessaly" });
        assert.equal((await withToken.getPrinters())[0].printerName, VIRTUAL_QUEUE);
    });
});
