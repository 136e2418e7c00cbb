// docs/openapi.yaml against the service's sources: every route path that the
// service's code names is described, with the methods the route table gives
// it and the preflight. (The running service is checked against the document
// in clients/js/test/service.test.mjs.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// The route table: method and path of every route besides the preflight.
export const ROUTES = [
    ["GET", "/health"], ["GET", "/printers"], ["POST", "/print"], ["GET", "/local/ServerInfo"],
    ["GET", "/api/GetPrinters"], ["GET", "/api/GetWeight"], ["GET", "/api/GetDpi"],
    ["GET", "/api/GetPrintParams"], ["POST", "/api/SetPrintParams"], ["POST", "/api/printImage"],
    ["GET", "/jobs"], ["GET", "/jobs/{jobID}"], ["DELETE", "/jobs/{jobID}"],
    ["GET", "/api/GetJob"], ["POST", "/api/CancelJob"], ["GET", "/events"], ["GET", "/media"],
];

/** Path → set of upper-case methods, read from the document's paths section. */
function documentedOperations(yaml) {
    const operations = new Map();
    let inPaths = false;
    let path;
    for (const line of yaml.split("\n")) {
        if (/^\S/.test(line)) inPaths = line.startsWith("paths:");
        if (!inPaths) continue;
        const pathKey = line.match(/^ {2}(\/\S*):\s*$/);
        if (pathKey) {
            path = pathKey[1];
            operations.set(path, new Set());
            continue;
        }
        const method = line.match(/^ {4}(get|put|post|delete|options|head|patch|trace):/);
        if (method && path) operations.get(path).add(method[1].toUpperCase());
    }
    return operations;
}

function sourceFiles(folder) {
    return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
        const full = join(folder, entry.name);
        if (entry.isDirectory()) return sourceFiles(full);
        return /\.(cpp|h)$/.test(entry.name) ? [full] : [];
    });
}

const operations = documentedOperations(readFileSync(join(repo, "docs/openapi.yaml"), "utf8"));

test("the document describes exactly the route table, each path with its preflight, each GET with HEAD", () => {
    const expected = new Map();
    for (const [method, path] of ROUTES) {
        const methods = [method, "OPTIONS", ...(method === "GET" ? ["HEAD"] : [])];
        expected.set(path, new Set([...(expected.get(path) ?? []), ...methods]));
    }
    assert.deepEqual(operations, expected);
});

test("every route path named in the service's sources is described", () => {
    const named = new Set();
    for (const file of sourceFiles(join(repo, "tessaly"))) {
        const text = readFileSync(file, "utf8");
        for (const match of text.matchAll(/"(\/(?:api|local)\/[A-Za-z]+|\/health|\/printers|\/print)"/g)) {
            named.add(match[1]);
        }
    }
    assert.ok(named.has("/health"), "the scan finds the routes in the sources");
    const undocumented = [...named].filter((path) => !operations.has(path));
    assert.deepEqual(undocumented, []);
});
