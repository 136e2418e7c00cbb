import type { BinaryData } from "./types.js";

// btoa takes a "binary string"; building it in slices keeps the argument list
// of String.fromCharCode short for large files.
const SLICE = 0x8000;

/** Standard Base64 of the bytes, in browsers and in Node alike. */
export async function toBase64(data: BinaryData): Promise<string> {
    let bytes: Uint8Array;
    if (data instanceof Uint8Array) {
        bytes = data;
    } else if (data instanceof ArrayBuffer) {
        bytes = new Uint8Array(data);
    } else {
        bytes = new Uint8Array(await data.arrayBuffer());
    }
    let binary = "";
    for (let i = 0; i < bytes.length; i += SLICE) {
        binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
    }
    return btoa(binary);
}
