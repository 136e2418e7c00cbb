// How the client tells the browser's Local Network Access refusal from a
// service that is down: a page's globals (location, navigator.permissions)
// stand in for the browser, and the fetch fails as Chromium's does, before
// anything is sent. The real browser is in tests/clients/browser.
import { afterEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TessalyClient } from "../dist/index.js";

const failedFetch = async () => {
    throw new TypeError("Failed to fetch");
};

/** Page globals: the page's origin and the permission state (or a failing query, or none). */
function inPage(origin, permission) {
    const permissions = permission === undefined ? undefined : {
        query: async ({ name }) => {
            if (name !== "local-network-access" || permission === "unsupported") {
                throw new TypeError(`The provided value '${name}' is not a valid enum value`);
            }
            return { state: permission };
        },
    };
    Object.defineProperty(globalThis, "location", { value: new URL(origin), configurable: true });
    Object.defineProperty(globalThis, "navigator", { value: { permissions }, configurable: true });
}

afterEach(() => {
    delete globalThis.location;
    delete globalThis.navigator;
});

describe("a network error to the service on this computer", () => {
    const cases = [
        { name: "public page, permission refused", page: "https://labels.example", permission: "denied",
          service: "https://127.0.0.1:20825", kind: "local-network-access", text: /it is blocked for this site/ },
        { name: "public page, not decided yet", page: "https://labels.example", permission: "prompt",
          service: "https://localhost:20825", kind: "local-network-access", text: /it has not been given/ },
        { name: "IPv6 loopback service", page: "https://labels.example", permission: "prompt",
          service: "https://[::1]:20825", kind: "local-network-access", text: /\[::1\]/ },
        { name: "page on this computer, not decided", page: "https://127.0.0.1:20830", permission: "prompt",
          service: "https://127.0.0.1:20825", kind: "network" },
        { name: "page on this computer, refused", page: "https://localhost:20830", permission: "denied",
          service: "https://127.0.0.1:20825", kind: "local-network-access", text: /blocked/ },
        { name: "permission granted: the service is down", page: "https://labels.example", permission: "granted",
          service: "https://127.0.0.1:20825", kind: "network" },
        { name: "browser without the permission", page: "https://labels.example", permission: "unsupported",
          service: "https://127.0.0.1:20825", kind: "network" },
        { name: "no permissions API", page: "https://labels.example", permission: undefined,
          service: "https://127.0.0.1:20825", kind: "network" },
        { name: "service elsewhere", page: "https://labels.example", permission: "denied",
          service: "https://printers.example:20825", kind: "network" },
    ];
    for (const c of cases) {
        it(`${c.name}: ${c.kind}`, async () => {
            inPage(c.page, c.permission);
            const client = new TessalyClient({ baseUrl: c.service, fetch: failedFetch });
            const error = await client.getDpi("Virtual_Label").catch((e) => e);
            assert.equal(error.kind, c.kind, error.message);
            assert.equal(error.status, 0);
            assert.equal(error.route, "GET /api/GetDpi");
            assert.ok(error.cause instanceof TypeError);
            if (c.kind === "local-network-access") {
                assert.ok(error.message.includes(`the page ${new URL(c.page).origin} from reaching the Tessaly service at ${c.service}`),
                    error.message);
                assert.match(error.message, /"Local network access"/);
                assert.match(error.message, c.text);
            } else {
                assert.match(error.message, /^cannot reach the service/);
            }
        });
    }
});

describe("checkAccess and localNetworkAccess", () => {
    it("map the permission's states", async () => {
        const client = new TessalyClient({ fetch: failedFetch });
        const states = { granted: "allowed", prompt: "asked", denied: "blocked", unsupported: "unknown" };
        for (const [permission, expected] of Object.entries(states)) {
            inPage("https://labels.example", permission);
            assert.equal(await client.localNetworkAccess(), expected, permission);
        }
        delete globalThis.navigator;
        assert.equal(await client.localNetworkAccess(), "unknown");
    });

    it("resolve, never reject, with the explained error when the browser refuses", async () => {
        inPage("https://labels.example", "denied");
        const check = await new TessalyClient({ fetch: failedFetch }).checkAccess();
        assert.equal(check.reachable, false);
        assert.equal(check.localNetworkAccess, "blocked");
        assert.equal(check.error.kind, "local-network-access");
        assert.equal(check.error.route, "GET /local/ServerInfo");
    });

    it("count only an accepted call as reachable: a missing or wrong token is answered but not reachable", async () => {
        inPage("https://labels.example", "granted");
        const cases = [
            { name: "ok", status: 200, reachable: true,
              body: { data: { hostname: "h", printParamsMode: "memory", version: "1.0" }, message: "", status: 2000 } },
            { name: "token refused in the envelope", status: 200, reachable: false, code: "unauthorized",
              body: { data: null, message: "unauthorized", status: 4000 } },
            { name: "token refused with 401", status: 401, reachable: false, code: "unauthorized",
              body: { error: "unauthorized", ok: false } },
            { name: "origin refused with 403", status: 403, reachable: false, code: "origin-refused",
              body: { error: "origin not allowed: https://labels.example", ok: false } },
        ];
        for (const c of cases) {
            const fetch = async () => new Response(JSON.stringify(c.body), { status: c.status });
            const check = await new TessalyClient({ fetch }).checkAccess();
            assert.equal(check.reachable, c.reachable, c.name);
            assert.equal(check.answered, true, c.name);
            assert.equal(check.localNetworkAccess, "allowed", c.name);
            assert.equal(check.error?.code, c.code, c.name);
            assert.equal(check.error?.status, c.code ? c.status : undefined, c.name);
        }
    });
});
