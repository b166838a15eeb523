import { useState } from "react";
import { classNames } from "../../ui/class-names";

export interface AvatarProps {
  login: string;
  imageUrl?: string | undefined;
  className?: string;
}

/** A user's picture, or the first two letters of the login on a white disc when there is none or it fails to load. */
export function Avatar({ login, imageUrl, className }: AvatarProps) {
  const [failedUrl, setFailedUrl] = useState<string>();
  const frame = classNames("inline-flex size-7 shrink-0 items-center justify-center overflow-hidden rounded-full", className);
  if (imageUrl === undefined || imageUrl === "" || failedUrl === imageUrl) {
    return (
      <span aria-hidden="true" className={classNames(frame, "bg-surface text-[0.625rem] font-semibold text-neutral-600 ring-1 ring-border")}>
        {login.slice(0, 2).toUpperCase()}
      </span>
    );
  }
  return (
    <img
      src={imageUrl}
      alt=""
      loading="lazy"
      referrerPolicy="no-referrer"
      className={classNames(frame, "bg-surface object-cover ring-1 ring-border")}
      onError={() => {
        setFailedUrl(imageUrl);
      }}
    />
  );
}
