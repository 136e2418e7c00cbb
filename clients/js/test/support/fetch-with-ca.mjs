// A fetch for Node that trusts one extra certificate authority, for tests that
// make their identity after start-up (NODE_EXTRA_CA_CERTS is read only then).
import https from "node:https";

export function fetchWithCA(ca) {
    return (url, init = {}) => new Promise((resolve, reject) => {
        const request = https.request(url, { method: init.method ?? "GET", headers: init.headers, ca }, (response) => {
            const chunks = [];
            response.on("data", (chunk) => chunks.push(chunk));
            response.on("end", () => resolve(new Response(response.statusCode === 204 ? null : Buffer.concat(chunks), {
                status: response.statusCode,
                headers: Object.entries(response.headers).filter(([, v]) => typeof v === "string"),
            })));
            response.on("error", reject);
        });
        request.on("error", reject);
        init.signal?.addEventListener("abort", () => request.destroy(new Error("aborted")), { once: true });
        request.end(init.body);
    });
}
