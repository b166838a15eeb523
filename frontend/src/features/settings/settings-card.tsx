import type { ReactNode } from "react";
import { Card, CardHeader } from "../../ui/card";

export interface SettingsCardProps {
  caption: string;
  heading: string;
  badge?: ReactNode;
  text?: ReactNode;
  children: ReactNode;
}

/** One card of the settings page; its caption names the card for assistive technology. */
export function SettingsCard({ caption, heading, badge, text, children }: SettingsCardProps) {
  return (
    <Card aria-label={caption}>
      <CardHeader caption={caption} heading={heading} badge={badge}>
        {text}
      </CardHeader>
      {children}
    </Card>
  );
}
