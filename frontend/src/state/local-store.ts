/**
 * A value kept in local storage and mirrored in memory, so screens can subscribe
 * to it. The storage is read once when the store is made; writes go to storage
 * only when the stored text really changes, and subscribers hear of it at once.
 */
export interface LocalStore<T> {
  get: () => T;
  set: (value: T) => void;
  subscribe: (listener: () => void) => () => void;
}

export interface LocalStoreCodec<T> {
  key: string;
  /** Reads the stored text (null when the key is missing); never throws. */
  read: (text: string | null) => T;
  /** The text to store for a value; the value that screens then see is read back from it. */
  write: (value: T) => string;
}

/** The storage the app uses, or undefined where there is none (or it refuses access). */
export function browserStorage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export function createLocalStore<T>(codec: LocalStoreCodec<T>, storage: Storage | undefined): LocalStore<T> {
  const listeners = new Set<() => void>();
  let text = readText(storage, codec.key);
  let value = codec.read(text);

  return {
    get: () => value,
    set(next) {
      const nextText = codec.write(next);
      if (nextText === text) {
        return;
      }
      try {
        storage?.setItem(codec.key, nextText);
      } catch {
        // A full or locked storage still lets the running page use the new value.
      }
      text = nextText;
      value = codec.read(nextText);
      for (const listener of listeners) {
        listener();
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

function readText(storage: Storage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
