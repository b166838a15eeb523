import { RootFrame } from "./root-frame";

export function App() {
  return <RootFrame />;
}
