import { drawQueue, type DrawQueue } from "./draw-queue";

/**
 * A highlighting worker whose answers reach the page through the draw queue:
 * each answer redraws a section in colour (its HTML and layout again), and
 * answers handled as they arrive piled several redraws and a newly drawn
 * section into one frame while the reader scrolled.
 */
export function pacedWorker(worker: Worker, queue: DrawQueue = drawQueue): Worker {
  const listen = worker.addEventListener.bind(worker);
  worker.addEventListener = ((type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) => {
    if (type !== "message") {
      listen(type, listener, options);
      return;
    }
    listen(
      type,
      (event) => {
        queue.addRedraw(() => {
          if (typeof listener === "function") listener.call(worker, event);
          else listener.handleEvent(event);
        });
      },
      options,
    );
  }) as Worker["addEventListener"];
  return worker;
}
