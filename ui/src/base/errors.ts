// One way to turn any failure into what either app shows: the program's commands and the phone's calls
// reject with Spanish texts, which reach the user unchanged.

// An Error passes unchanged; a text becomes an Error with that text; an object with a `message` field
// an Error with that field's text; anything else an Error with its text form.
export function toError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  if (typeof failure === "string") return new Error(failure);
  if (typeof failure === "object" && failure !== null && "message" in failure) return new Error(String(failure.message));
  return new Error(String(failure));
}

// The message a toast shows for a failure.
export function errorText(failure: unknown): string {
  return toError(failure).message;
}
