import { describe, expect, it } from "vitest";
import { cardFacts, countedPhrase } from "./card-facts";
import { digestItem } from "./test-fixtures";

const texts = (overrides: Parameters<typeof digestItem>[1]) => cardFacts(digestItem("a", overrides)).map((fact) => fact.text);

describe("card facts", () => {
  it("writes counts with the singular only for one", () => {
    expect(countedPhrase(1, "reply", "replies")).toBe("1 reply");
    expect(countedPhrase(0, "reply", "replies")).toBe("0 replies");
    expect(countedPhrase(2, "reply", "replies")).toBe("2 replies");
  });

  it("tells a viewer who never looked the whole history, not what is new", () => {
    expect(texts({ viewerNeverLooked: true, newCommitCount: 3, newReplyCount: 1 })).toEqual(["3 commits", "1 reply"]);
    expect(texts({ viewerNeverLooked: false, newCommitCount: 3, newReplyCount: 1 })).toEqual(["3 new commits", "1 new reply"]);
    expect(texts({ newCommitCount: 0, newReplyCount: 0 })).toEqual(["no new commits", "no new replies"]);
  });

  it("lists size, files, resolved threads, awaited replies and checks in order", () => {
    const facts = cardFacts(
      digestItem("a", {
        additions: 120,
        deletions: 4,
        fileCount: 1,
        newCommitCount: 1,
        sinceLastReview: { decision: "commented", reviewedAt: "2d ago", commitCount: 1, replyCount: 0, threadsResolvedCount: 2 },
        awaitingYourReplyCount: 1,
        checksState: "failure",
      }),
    );
    expect(facts.map((fact) => fact.text)).toEqual([
      "+120 \u22124",
      "1 file",
      "1 new commit",
      "no new replies",
      "2 threads resolved",
      "1 awaiting your reply",
      "CI failure",
    ]);
    expect(facts.at(-1)?.tone).toBe("failure");
  });
});
