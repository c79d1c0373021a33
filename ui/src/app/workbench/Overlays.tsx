import { ContextMenuHost, DialogHost, ImageViewer, ToastStack } from "../../features/widgets";

// Quick input (later), context menu, dialog, image viewer and toasts, in that order.
export function Overlays() {
  return (
    <>
      <ContextMenuHost />
      <DialogHost />
      <ImageViewer />
      <ToastStack />
    </>
  );
}
