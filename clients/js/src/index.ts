// Client of the Tessaly label printing service for web pages and Node.
//
//     import { TessalyClient } from "@tessaly/client";
//     const tessaly = new TessalyClient({ token: "…" });
//     const [printer] = await tessaly.readyPrinters();
//     await tessaly.printImage({ printerID: printer.id,
//                                data: canvas.toDataURL("image/png"),
//                                printWidth: 50, printHeight: 30 });
export { TessalyClient, DEFAULT_BASE_URL, DEFAULT_TIMEOUT_MS } from "./client.js";
export { TessalyError } from "./errors.js";
export type { TessalyErrorCode, TessalyErrorDetails, TessalyErrorKind } from "./errors.js";
export { toBase64 } from "./base64.js";
export type * from "./types.js";

import { TessalyClient } from "./client.js";
import type { ClientOptions } from "./types.js";

/** Same as `new TessalyClient(options)`. */
export function createClient(options: ClientOptions = {}): TessalyClient {
    return new TessalyClient(options);
}
