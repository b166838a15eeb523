import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  type RouterHistory,
} from "@tanstack/react-router";
import { RootFrame } from "../app/root-frame";
import { DashboardScreen } from "../features/dashboard/dashboard-screen";
import { validateDashboardSearch } from "../features/dashboard/open-request";
import { OnboardingScreen } from "../features/onboarding/onboarding-screen";
import { SettingsScreen } from "../features/settings/settings-screen";
import { NotFoundScreen, PullRequestScreen } from "./pull-request-screen";

const rootRoute = createRootRoute({ component: RootFrame, notFoundComponent: NotFoundScreen });

const routeTree = rootRoute.addChildren([
  createRoute({ getParentRoute: () => rootRoute, path: "/", component: DashboardScreen, validateSearch: validateDashboardSearch }),
  createRoute({ getParentRoute: () => rootRoute, path: "/pull-requests/$pullRequestId", component: PullRequestScreen }),
  createRoute({ getParentRoute: () => rootRoute, path: "/onboarding", component: OnboardingScreen }),
  createRoute({ getParentRoute: () => rootRoute, path: "/settings", component: SettingsScreen }),
]);

/**
 * The app's router. The page is one file served from the host's own scheme,
 * so the screen's path lives in the address's fragment: a reload then asks the
 * host for index.html again, never for a file named after a screen.
 */
export function createAppRouter(history: RouterHistory = createHashHistory()) {
  return createRouter({ routeTree, history });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
