// The demo page: every call goes through the JavaScript client (served by
// serve.mjs under /client/ from clients/js/dist).
import { TessalyClient, TessalyError } from "./client/index.js";

const $ = (id) => document.getElementById(id);
const PARAM_NAMES = ["printDarkness", "printSpeed", "gapType", "gapHeight", "gapOffset",
    "horizontalOffset", "verticalOffset", "grayType", "postPrint", "isRound"];

let client;
let dpi = 203;

// ?service=https://127.0.0.1:PORT points the page at another service.
const serviceParam = new URLSearchParams(location.search).get("service");
if (serviceParam) {
    $("service-url").value = serviceParam;
}

function log(text, outcome) {
    const entry = document.createElement("li");
    entry.className = outcome;
    entry.textContent = `${new Date().toLocaleTimeString()} ${text}`;
    $("log").prepend(entry);
}

function describe(error) {
    return error instanceof TessalyError
        ? `${error.message} (${error.kind}, status ${error.envelopeStatus ?? error.status})`
        : String(error);
}

/** Runs one call, logs its outcome, and returns its value (undefined on failure). */
async function attempt(what, call) {
    try {
        const value = await call();
        log(`${what}: ok`, "ok");
        return value;
    } catch (error) {
        log(`${what}: ${describe(error)}`, "error");
        if (error instanceof TessalyError && error.kind === "local-network-access") {
            await showAccess(false);
        }
        return undefined;
    }
}

// What the page tells the user about the browser's Local Network Access
// permission, by state.
const ACCESS_TEXTS = {
    "allowed": ["allowed", "This page may reach the service on your computer."],
    "not-needed": ["not needed", "The service answered without it: this browser does not ask, or the page is on your computer."],
    "asked": ["not given yet",
        "The browser asks when the page first calls the service: choose “Allow” in its prompt, then press Connect again."],
    "blocked": ["blocked",
        "This browser blocks the page from reaching apps on your computer. Open the site's settings (the icon at the left of the address bar), " +
        "set “Local network access” to “Allow”, then reload the page."],
};

/** Shows the permission's state; `reachable` is whether the service just answered. */
async function showAccess(reachable) {
    const permission = client ? await client.localNetworkAccess() : "unknown";
    let state;
    if (permission === "allowed" || permission === "blocked") {
        state = permission;
    } else if (reachable) {
        state = "not-needed";
    } else {
        state = permission === "asked" ? "asked" : "not-needed";
    }
    const [label, help] = ACCESS_TEXTS[state];
    $("access").dataset.state = state;
    $("access-state").textContent = label;
    $("access-help").textContent = help;
}

// The browser changes the state when the user answers its prompt or edits
// the site's settings; follow it.
navigator.permissions?.query({ name: "local-network-access" })
    .then((status) => status.addEventListener("change", () => showAccess(status.state === "granted")))
    .catch(() => { /* a browser without this permission */ });

function selectedPrinter() {
    return $("printer").value;
}

async function connect() {
    client = new TessalyClient({ baseUrl: $("service-url").value, token: $("token").value || undefined });
    // One call first: it brings up the browser's permission prompt when the
    // page needs one, and tells a refused permission from a service that is down.
    const access = await client.checkAccess();
    // A refusal (a wrong token) still shows that the browser let the call through.
    await showAccess(access.answered);
    if (!access.reachable) {
        log(`service check: ${describe(access.error)}`, "error");
        $("server-info").textContent = access.error.kind === "local-network-access"
            ? "Not connected: this browser needs your permission to let the page reach the service (see below)."
            : access.error.kind === "origin-refused"
                ? `Not connected: the service does not accept this page (${location.origin}). ` +
                  "Add this origin to TESSALY_ALLOWED_ORIGINS where the service is started, restart it and reload."
                : access.error.kind === "unauthorized"
                    ? "Not connected: the service wants its token (TESSALY_TOKEN); enter it above and connect again."
                    : "Not connected: see the log.";
        return;
    }
    const info = await attempt("server info", () => client.serverInfo());
    $("server-info").textContent = info
        ? `Connected to Tessaly ${info.version} on ${info.hostname} (print parameters: ${info.printParamsMode}).`
        : "Not connected: see the log.";
    if (info) {
        await listPrinters();
    }
}

async function listPrinters() {
    const printers = await attempt("printer list", () =>
        client.getPrinters({ isOnline: $("only-online").checked }));
    const list = $("printer-list");
    const select = $("printer");
    const previous = select.value;
    list.replaceChildren();
    select.replaceChildren();
    for (const printer of printers ?? []) {
        const item = document.createElement("li");
        item.dataset.printerName = printer.printerName;
        item.append(printer.printerName, " ");
        const details = document.createElement("span");
        const why = (printer.reasons ?? []).filter((r) => r.severity !== "report")
            .map((r) => `${r.keyword} (${r.severity})`).join(", ");
        details.textContent = `${printer.driverName} · ${printer.portName || "no port"}` +
            (printer.driverVersion ? ` · driver ${printer.driverVersion}` : "") +
            (printer.ready === false ? ` · not ready${why ? `: ${why}` : ""}` : " · ready");
        item.append(details);
        list.append(item);
        select.append(new Option(printer.printerName, printer.printerName));
    }
    if (printers?.some((p) => p.printerName === previous)) {
        select.value = previous;
    }
    if (printers?.length === 0) {
        list.innerHTML = "<li>No printer found.</li>";
    }
    await printerChanged();
}

async function printerChanged() {
    const name = selectedPrinter();
    if (!name) {
        return;
    }
    dpi = (await attempt(`resolution of ${name}`, () => client.getDpi(name))) ?? 203;
    $("printer-dpi").textContent = `${dpi} dpi`;
    drawLabel();
    await readParams();
}

/** Canvas size of the label: its size in millimetres at the printer's resolution. */
function labelPixels() {
    const mm = (id) => Math.max(1, Number($(id).value) || 1);
    return {
        width: Math.round((mm("label-width") / 25.4) * dpi),
        height: Math.round((mm("label-height") / 25.4) * dpi),
    };
}

function drawLabel() {
    const canvas = $("label-canvas");
    const { width, height } = labelPixels();
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    const unit = Math.min(width, height) / 12;
    g.fillStyle = "#fff";
    g.fillRect(0, 0, width, height);
    g.strokeStyle = "#000";
    g.lineWidth = Math.max(2, unit / 4);
    g.strokeRect(g.lineWidth, g.lineWidth, width - 2 * g.lineWidth, height - 2 * g.lineWidth);
    g.fillStyle = "#000";
    g.textBaseline = "top";
    g.font = `bold ${Math.round(unit * 2.2)}px sans-serif`;
    g.fillText($("label-title").value, unit, unit, width - 2 * unit);
    g.font = `${Math.round(unit * 1.2)}px sans-serif`;
    g.fillText($("label-text").value, unit, unit * 3.8, width - 2 * unit);
    // Bars whose widths follow the title's characters: a stand-in for a barcode.
    let x = unit;
    const top = height - unit * 4.2;
    for (const code of `${$("label-title").value}${$("label-text").value}`) {
        const bar = 1 + (code.charCodeAt(0) % 4);
        if (x + bar * 2 > width - unit) break;
        g.fillRect(x, top, bar, unit * 3);
        x += bar * 2 + 1;
    }
}

async function printLabel() {
    drawLabel();
    const name = selectedPrinter();
    if (!name) {
        log("print label: choose a printer first", "error");
        return;
    }
    const job = await attempt(`label printed on ${name}`, () => client.printImage({
        printerName: name,
        data: $("label-canvas").toDataURL("image/png"),
        printWidth: Number($("label-width").value),
        printHeight: Number($("label-height").value),
        copies: Number($("label-copies").value) || 1,
    }, { returnJob: true }));
    if (job?.jobID == null) return;
    // Follow the label until the printer is done with it, or says why not.
    $("label-job").textContent = `job ${job.jobID} (${job.widthDots} × ${job.heightDots} dots): printing…`;
    try {
        const done = await client.waitForJob(job.jobID, { timeoutMs: 120_000 });
        $("label-job").textContent = `job ${job.jobID}: ${done.state}`;
    } catch (error) {
        $("label-job").textContent = error.message;
    }
}

/** A one-page PDF of the given size in points with one line of text. */
function samplePdf(widthPt, heightPt, text) {
    const safe = text.replace(/[\\()]/g, (c) => `\\${c}`).replace(/[^\x20-\x7e]/g, "?");
    const content = `BT /F1 14 Tf 12 ${Math.max(12, heightPt - 28).toFixed(0)} Td (${safe}) Tj ET`;
    const objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${widthPt.toFixed(2)} ${heightPt.toFixed(2)}] ` +
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    ];
    let pdf = "%PDF-1.4\n";
    const offsets = [];
    objects.forEach((body, i) => {
        offsets.push(pdf.length);
        pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    });
    const xref = pdf.length;
    pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    pdf += offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
    pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return new TextEncoder().encode(pdf);
}

async function printPdf() {
    const name = selectedPrinter();
    if (!name) {
        log("print PDF: choose a printer first", "error");
        return;
    }
    const chosen = $("pdf-file").files?.[0];
    const widthPt = (Number($("label-width").value) / 25.4) * 72;
    const heightPt = (Number($("label-height").value) / 25.4) * 72;
    const job = chosen
        ? { printerID: name, file: chosen, fileName: chosen.name, mimeType: "application/pdf" }
        : { printerID: name, file: samplePdf(widthPt, heightPt, $("label-title").value),
            fileName: "sample.pdf", mimeType: "application/pdf", pageWidth: widthPt, pageHeight: heightPt };
    const result = await attempt(`PDF printed on ${name}`, () => client.print(job));
    $("pdf-result").textContent = result ? `${result.message} (${result.filePath})` : "Not printed: see the log.";
}

async function readParams() {
    const name = selectedPrinter();
    if (!name) return;
    const params = await attempt(`print parameters of ${name}`, () => client.getPrintParams(name));
    if (!params) return;
    const form = $("params-form");
    for (const field of PARAM_NAMES) {
        form.elements[field].value = String(params[field]);
    }
}

async function saveParams() {
    const name = selectedPrinter();
    if (!name) return;
    const form = $("params-form");
    const params = Object.fromEntries(PARAM_NAMES.map((field) => [field, Number(form.elements[field].value)]));
    if (await attempt(`print parameters saved for ${name}`, () => client.setPrintParams(name, params))) {
        await readParams();
    }
}

async function readWeight() {
    const name = selectedPrinter() || undefined;
    const weight = await attempt(`weight${name ? ` on ${name}` : ""}`, () => client.getWeight(name));
    $("weight").textContent = weight ?? "no reading";
}

$("service-form").addEventListener("submit", (event) => {
    event.preventDefault();
    connect();
});
$("refresh-printers").addEventListener("click", listPrinters);
$("only-online").addEventListener("change", listPrinters);
$("printer").addEventListener("change", printerChanged);
$("draw-label").addEventListener("click", drawLabel);
for (const id of ["label-title", "label-text", "label-width", "label-height"]) {
    $(id).addEventListener("input", drawLabel);
}
$("label-form").addEventListener("submit", (event) => {
    event.preventDefault();
    printLabel();
});
$("print-pdf").addEventListener("click", printPdf);
$("read-params").addEventListener("click", readParams);
$("params-form").addEventListener("submit", (event) => {
    event.preventDefault();
    saveParams();
});
$("read-weight").addEventListener("click", readWeight);

drawLabel();
connect().finally(() => {
    // Lets automated checks know when the first round of calls is over.
    document.body.dataset.ready = "true";
});
