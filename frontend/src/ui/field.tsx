import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { classNames } from "./class-names";
import { inputClasses } from "./styles";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id"> {
  label: string;
  help?: ReactNode;
  /** Shown beside the label, e.g. a status badge. */
  badge?: ReactNode;
}

/** A labelled text input with its help line; the label is the input's accessible name. */
export function TextField({ label, help, badge, className, ...rest }: TextFieldProps) {
  const id = useId();
  return (
    <div className={classNames("space-y-1.5", className)}>
      <div className="flex items-center gap-2">
        <label htmlFor={id} className="text-sm font-medium text-neutral-900">
          {label}
        </label>
        {badge}
      </div>
      <input id={id} className={inputClasses} aria-describedby={help === undefined ? undefined : `${id}-help`} {...rest} />
      {help !== undefined && (
        <p id={`${id}-help`} className="text-xs text-neutral-500">
          {help}
        </p>
      )}
    </div>
  );
}
