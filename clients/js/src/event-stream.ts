import type { EventHandlers, EventSourceConstructor, EventSourceLike } from "./types.js";

/**
 * One GET /events stream shared by every caller of a page that listens to
 * the same service with the same EventSource class: the service allows only
 * a few streams at a time, and each waitForJob() of its own would use them
 * up. The stream opens with its first listener and closes with its last.
 */
class SharedStream {
    readonly #listeners = new Set<EventHandlers>();
    readonly #url: string;
    readonly #Source: EventSourceConstructor;
    readonly #firstRetry: number;
    readonly #onEmpty: () => void;
    #retry: number;
    #source: EventSourceLike | undefined;
    #timer: ReturnType<typeof setTimeout> | undefined;

    constructor(url: string, Source: EventSourceConstructor, retryMs: number, onEmpty: () => void) {
        this.#url = url;
        this.#Source = Source;
        this.#firstRetry = retryMs;
        this.#retry = retryMs;
        this.#onEmpty = onEmpty;
    }

    add(handlers: EventHandlers): () => void {
        this.#listeners.add(handlers);
        if (this.#source === undefined && this.#timer === undefined) {
            this.#open();
        }
        return () => {
            if (!this.#listeners.delete(handlers) || this.#listeners.size > 0) return;
            if (this.#timer !== undefined) clearTimeout(this.#timer);
            this.#timer = undefined;
            this.#source?.close();
            this.#source = undefined;
            this.#onEmpty();
        };
    }

    /** Calls `pick(listener)` of every listener present now. */
    #each(call: (handlers: EventHandlers) => void): void {
        for (const handlers of [...this.#listeners]) {
            call(handlers);
        }
    }

    #deliver(type: "printer" | "job" | "snapshot") {
        return (event: { data: string; lastEventId: string }) => {
            this.#retry = this.#firstRetry;
            let value: unknown;
            try {
                value = JSON.parse(event.data);
            } catch (error) {
                this.#each((handlers) => {
                    if (handlers[type] !== undefined) handlers.error?.(error);
                });
                return;
            }
            this.#each((handlers) => {
                (handlers[type] as ((value: unknown, id: string) => void) | undefined)?.(value, event.lastEventId);
            });
        };
    }

    #open(): void {
        this.#timer = undefined;
        if (this.#listeners.size === 0) return;
        const current = new this.#Source(this.#url);
        this.#source = current;
        current.addEventListener("printer", this.#deliver("printer"));
        current.addEventListener("job", this.#deliver("job"));
        current.addEventListener("snapshot", this.#deliver("snapshot"));
        current.addEventListener("open", () => {
            if (this.#source === current) this.#each((handlers) => handlers.open?.());
        });
        current.addEventListener("error", (error) => {
            if (this.#source !== current) return;
            this.#each((handlers) => handlers.error?.(error));
            // CLOSED (2): the browser will not retry by itself.
            if (current.readyState === 2 && this.#listeners.size > 0) {
                this.#source = undefined;
                this.#timer = setTimeout(() => this.#open(), this.#retry);
                this.#retry = Math.min(this.#retry * 2, 30_000);
            }
        });
    }
}

const streams = new WeakMap<EventSourceConstructor, Map<string, SharedStream>>();

/**
 * Adds `handlers` to the page's stream of `url` (opening it when it is the
 * first); the result removes them (closing it when they were the last).
 * `retryMs` counts when the stream is opened by this call.
 */
export function listen(
    url: string,
    Source: EventSourceConstructor,
    handlers: EventHandlers,
    retryMs: number,
): () => void {
    let byUrl = streams.get(Source);
    if (byUrl === undefined) {
        byUrl = new Map();
        streams.set(Source, byUrl);
    }
    let stream = byUrl.get(url);
    if (stream === undefined) {
        const table = byUrl;
        stream = new SharedStream(url, Source, retryMs, () => table.delete(url));
        byUrl.set(url, stream);
    }
    return stream.add(handlers);
}
