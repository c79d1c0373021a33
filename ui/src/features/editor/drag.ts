// The drag type that carries an absolute file path (the chat composer accepts it).
export const PATH_DRAG_TYPE = "application/x-pellmorane-path";
