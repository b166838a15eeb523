import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { useState } from "react";
import { createAppRouter } from "../routes/router";
import { HeaderSlotProvider } from "../ui/header-slot";
import { TooltipProvider } from "../ui/tooltip";
import { createQueryClient } from "./query-client";

export interface AppProps {
  queryClient?: QueryClient;
  router?: ReturnType<typeof createAppRouter>;
}

export function App(props: AppProps) {
  const [queryClient] = useState(() => props.queryClient ?? createQueryClient());
  const [router] = useState(() => props.router ?? createAppRouter());
  return (
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <HeaderSlotProvider>
          <RouterProvider router={router} />
        </HeaderSlotProvider>
      </TooltipProvider>
    </QueryClientProvider>
  );
}
