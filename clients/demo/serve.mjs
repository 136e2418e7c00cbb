#!/usr/bin/env node
// Serves the demo page over HTTPS on loopback, on its own port, so that it is
// another origin than the service. Node only, no packages.
//
//   node clients/demo/serve.mjs [--port 20830] [--host 127.0.0.1]
//                               [--p12 FILE] [--pass FILE] [--service URL]
//
// By default it uses the service's own TLS identity (the files that
// scripts/make-trusted-certificate.sh writes), so a browser that trusts the
// service trusts the page too. The client is served under /client/ from
// clients/js/dist (build it first: cd clients/js && npm ci && npm run build).
import https from "node:https";
import { existsSync, readFileSync, statSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { homedir, platform } from "node:os";
import { dirname, extname, join, resolve, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const DEMO_ROOT = here;
export const CLIENT_ROOT = resolve(here, "../js/dist");

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".map": "application/json; charset=utf-8",
    ".json": "application/json; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
};
const LOOPBACK = new Set(["127.0.0.1", "localhost", "::1"]);

function expandTilde(path) {
    return path === "~" || path.startsWith("~/") ? join(homedir(), path.slice(1)) : path;
}

/** Where the service looks for its TLS identity, by the same rules. */
export function serviceIdentityPaths(env = process.env) {
    const support = platform() === "darwin"
        ? join(homedir(), "Library", "Application Support")
        : env.XDG_DATA_HOME?.startsWith("/") ? env.XDG_DATA_HOME : join(homedir(), ".local", "share");
    const tls = join(support, "Mirelo", "Tessaly", "tls");
    return {
        p12Path: expandTilde(env.TESSALY_TLS_P12_PATH ?? join(tls, "localhost.p12")),
        passPath: expandTilde(env.TESSALY_TLS_P12_PASSWORD_FILE ?? join(tls, "localhost.p12.pass")),
    };
}

/** Maps a request path to a file under one of the two roots, or undefined. */
function fileFor(urlPath) {
    let path;
    try {
        path = decodeURIComponent(urlPath);
    } catch {
        return undefined;
    }
    if (path.includes("\0") || path.split("/").some((part) => part.startsWith("."))) {
        return undefined;
    }
    let root = DEMO_ROOT;
    let rest = path === "/" ? "/index.html" : path;
    if (rest.startsWith("/client/")) {
        root = CLIENT_ROOT;
        rest = rest.slice("/client".length);
    } else if (!/^\/[\w-]+\.(html|js|css|png|svg|ico)$/.test(rest) || rest === "/serve.mjs") {
        // The page's own folder: only its top-level assets, not this script.
        return undefined;
    }
    const file = resolve(root, `.${rest}`);
    return file.startsWith(root + sep) ? file : undefined;
}

/**
 * Starts the server. Returns { url, port, close() }. `port` 0 picks a free one.
 */
export async function startDemoServer({ host = "127.0.0.1", port = 20830, pfx, passphrase } = {}) {
    if (!LOOPBACK.has(host)) {
        throw new Error(`refusing to serve the demo on ${host}: use a loopback address`);
    }
    const server = https.createServer({ pfx, passphrase }, async (req, res) => {
        const headers = { "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff" };
        if (req.method !== "GET" && req.method !== "HEAD") {
            res.writeHead(405, { ...headers, Allow: "GET, HEAD" }).end();
            return;
        }
        const file = fileFor(new URL(req.url, "https://demo").pathname);
        let body;
        try {
            if (!file || !statSync(file).isFile()) throw new Error("not a file");
            body = await readFile(file);
        } catch {
            res.writeHead(404, { ...headers, "Content-Type": "text/plain; charset=utf-8" }).end("not found\n");
            return;
        }
        res.writeHead(200, {
            ...headers,
            "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
            "Content-Length": body.length,
        });
        res.end(req.method === "HEAD" ? undefined : body);
    });
    await new Promise((done, fail) => {
        server.once("error", fail);
        server.listen(port, host, done);
    });
    const actualPort = server.address().port;
    const shownHost = host === "::1" ? "[::1]" : host;
    return {
        port: actualPort,
        url: `https://${shownHost}:${actualPort}`,
        close: () => new Promise((done) => {
            server.closeAllConnections();
            server.close(done);
        }),
    };
}

function parseArguments(argv) {
    const options = {};
    for (let i = 0; i < argv.length; i += 2) {
        const [name, value] = [argv[i], argv[i + 1]];
        if (value === undefined || !["--port", "--host", "--p12", "--pass", "--service"].includes(name)) {
            throw new Error(`usage: serve.mjs [--port N] [--host 127.0.0.1] [--p12 FILE] [--pass FILE] [--service URL]`);
        }
        options[name.slice(2)] = value;
    }
    return options;
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const identity = serviceIdentityPaths();
    const p12Path = options.p12 ?? identity.p12Path;
    const passPath = options.pass ?? identity.passPath;
    if (!existsSync(p12Path)) {
        console.error(`no TLS identity at ${p12Path}; run scripts/make-trusted-certificate.sh first`);
        process.exit(1);
    }
    if (!existsSync(join(CLIENT_ROOT, "index.js"))) {
        console.error("the client is not built; run: cd clients/js && npm ci && npm run build");
        process.exit(1);
    }
    const server = await startDemoServer({
        host: options.host ?? "127.0.0.1",
        port: Number(options.port ?? 20830),
        pfx: readFileSync(p12Path),
        passphrase: existsSync(passPath) ? readFileSync(passPath, "utf8").trim() : undefined,
    });
    const page = new URL(server.url);
    if (options.service) page.searchParams.set("service", options.service);
    console.log(`demo page: ${page}`);
    console.log("stop with Ctrl+C");
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
    main().catch((error) => {
        console.error(error.message);
        process.exit(1);
    });
}
