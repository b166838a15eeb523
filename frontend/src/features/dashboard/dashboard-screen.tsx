import { useQuery } from "@tanstack/react-query";
import { boardQuery } from "../../bridge/board";
import { useBoardFilterQuery } from "../../state/local-stores";
import { ErrorPanel, Skeleton } from "../../ui/feedback";

/** The "/" screen: every pull request on the board, with whose move it is. */
export function DashboardScreen() {
  const [storedQuery] = useBoardFilterQuery();
  const board = useQuery(boardQuery(storedQuery));

  if (board.data === undefined) {
    if (board.isError) {
      return (
        <ErrorPanel
          title="Could not load the board"
          detail={board.error.message}
          onRetry={() => void board.refetch()}
          retrying={board.isFetching}
        />
      );
    }
    return (
      <main className="mx-auto w-full max-w-6xl p-6">
        <Skeleton label="Loading the board" className="h-64" />
      </main>
    );
  }

  return (
    <main className="mx-auto w-full max-w-6xl space-y-4 p-6">
      <h1 className="text-xl font-semibold text-neutral-900">Dashboard</h1>
    </main>
  );
}
