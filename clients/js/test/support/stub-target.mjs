// The HTTPS stand-in as a test target: same interface as service-target.mjs.
import { readFileSync } from "node:fs";
import { TessalyClient } from "../../dist/index.js";
import { fetchWithCA } from "./fetch-with-ca.mjs";
import { startStubService } from "./stub-service.mjs";
import { waitFor } from "./wait.mjs";

export async function startStubTarget(identity) {
    const stub = await startStubService(identity);
    const taken = new Set();
    return {
        kind: "stand-in",
        url: stub.url,
        printerName: "Virtual_Label",
        // The stand-in has a printer with a scale.
        weightPrinter: { name: "Scale_Label", expected: "0.125" },
        client: new TessalyClient({ baseUrl: stub.url, fetch: fetchWithCA(readFileSync(identity.caPath)) }),
        /** Bytes of the next printed job that `accept` takes. */
        waitForJob: (accept) => waitFor(() => {
            const job = stub.printed.find((p) => !taken.has(p) && accept(p.bytes));
            if (job) taken.add(job);
            return job?.bytes;
        }, "a printed job"),
        /** How many requests (preflights included) have reached it. */
        requestsReceived: () => stub.requests.length,
        close: () => stub.close(),
    };
}
