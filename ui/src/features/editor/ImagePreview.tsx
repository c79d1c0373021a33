import { useEffect, useRef, useState } from "react";

import { imageDataUrl } from "../../base/fileIcon";
import { errorText } from "../../bridge";
import { fsReadBase64 } from "../../bridge/fs";
import { Spinner } from "../widgets";

export const zoomStep = (scale: number, wheelUp: boolean) => Math.min(8, Math.max(0.1, scale * (wheelUp ? 1.1 : 0.9)));

export function ImagePreview({ path }: { path: string }) {
  const [shown, setShown] = useState<{ path: string; url?: string; error?: string } | null>(null);
  const [scale, setScale] = useState(1);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Not through React: its wheel listeners are passive, and Ctrl+wheel must not zoom the page.
    const el = box.current;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      setScale((s) => zoomStep(s, e.deltaY < 0));
    };
    el?.addEventListener("wheel", onWheel, { passive: false });
    return () => el?.removeEventListener("wheel", onWheel);
  }, []);
  useEffect(() => {
    let live = true;
    setShown(null);
    setScale(1);
    fsReadBase64(path).then(
      (data) => live && setShown({ path, url: imageDataUrl(path, data) }),
      (failure) => live && setShown({ path, error: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <div className="image-preview" ref={box}>
      {!shown ? <Spinner size={20} /> : shown.error ? <div className="image-error">{shown.error}</div> : (
        <img src={shown.url} alt="" style={{ transform: `scale(${scale})` }} draggable={false} />
      )}
      <div className="image-zoom">{`${Math.round(scale * 100)}% · Ctrl+rueda para zoom`}</div>
    </div>
  );
}
