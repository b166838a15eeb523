import { describe, expect, it } from "vitest";
import { isAllowedImageUrl, isWebUrl } from "./markdown-rules";

describe("markdown links", () => {
  it.each([
    ["https://example.com/a", true],
    ["HTTP://example.com/a", true],
    ["javascript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["mailto:a@example.com", false],
    ["/relative", false],
  ])("%s opens outside the app: %s", (url, expected) => {
    expect(isWebUrl(url)).toBe(expected);
  });
});

describe("markdown images", () => {
  it.each([
    ["https://images.example.com/a.png", true],
    ["https://172.32.0.1/a.png", true],
    ["http://images.example.com/a.png", false],
    ["https://localhost/a.png", false],
    ["https://app.localhost/a.png", false],
    ["https://printer.local/a.png", false],
    ["https://printer.local./a.png", false],
    ["https://[::1]/a.png", false],
    ["https://[2001:db8::1]/a.png", false],
    ["https://127.0.0.1/a.png", false],
    ["https://2130706433/a.png", false],
    ["https://0.0.0.0/a.png", false],
    ["https://10.1.2.3/a.png", false],
    ["https://169.254.169.254/latest", false],
    ["https://172.16.0.1/a.png", false],
    ["https://172.31.255.255/a.png", false],
    ["https://192.168.1.1/a.png", false],
    ["javascript:alert(1)", false],
  ])("%s loads: %s", (url, expected) => {
    expect(isAllowedImageUrl(url)).toBe(expected);
  });
});
