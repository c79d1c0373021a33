import { QuickInput } from "../../features/quickInput";
import { fileIndex, quickInput } from "../../features/quickInput";
import { ContextMenuHost, DialogHost, ImageViewer, ToastStack } from "../../features/widgets";
import { quickInputSources } from "../commands";

// Quick input, context menu, dialog, image viewer and toasts, in that order.
export function Overlays() {
  return (
    <>
      <QuickInput api={quickInput} index={fileIndex.store} sources={quickInputSources} />
      <ContextMenuHost />
      <DialogHost />
      <ImageViewer />
      <ToastStack />
    </>
  );
}
