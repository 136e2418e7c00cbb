// Pixel size of a PNG from its header chunk; undefined when the bytes are not PNG.
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export function pngSize(bytes) {
    const data = Buffer.from(bytes);
    if (data.length < 24 || !SIGNATURE.every((b, i) => data[i] === b)) return undefined;
    if (data.toString("latin1", 12, 16) !== "IHDR") return undefined;
    const width = data.readUInt32BE(16);
    const height = data.readUInt32BE(20);
    return width > 0 && height > 0 ? { width, height } : undefined;
}
