#include "core/git/diff_reader.hpp"

#include <gtest/gtest.h>

#include "core/git/pull_request_diff.hpp"

namespace quorvane::review {
namespace {

struct DiffCase {
    const char* name;
    std::string diff;
    std::vector<ChangedFile> expected;
};

ChangedFile file(std::string path, std::string status, long long additions, long long deletions,
                 std::optional<std::string> patch = std::nullopt) {
    return ChangedFile{std::move(path), std::move(status), additions, deletions, std::move(patch)};
}

TEST(DiffReader, ReadsEachFileOfAUnifiedDiff) {
    const DiffCase cases[] = {
        {"modified file",
         "diff --git a/src/app.c b/src/app.c\nindex 1..2 100644\n--- a/src/app.c\n+++ b/src/app.c\n"
         "@@ -1,3 +1,3 @@\n keep\n-old\n+new\n keep\n",
         {file("src/app.c", "modified", 1, 1, "@@ -1,3 +1,3 @@\n keep\n-old\n+new\n keep")}},
        {"new file takes its path from +++",
         "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n.txt\n"
         "@@ -0,0 +1,2 @@\n+one\n+two\n",
         {file("n.txt", "added", 2, 0, "@@ -0,0 +1,2 @@\n+one\n+two")}},
        {"deleted file keeps its old path",
         "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n"
         "@@ -1 +0,0 @@\n-bye\n",
         {file("gone.txt", "removed", 0, 1, "@@ -1 +0,0 @@\n-bye")}},
        {"pure rename takes its paths from rename from/to and has no patch",
         "diff --git a/old name.txt b/new name.txt\nsimilarity index 100%\nrename from old name.txt\n"
         "rename to new name.txt\n",
         {file("new name.txt", "renamed", 0, 0)}},
        {"rename with edits",
         "diff --git a/a.txt b/b.txt\nsimilarity index 90%\nrename from a.txt\nrename to b.txt\n--- a/a.txt\n"
         "+++ b/b.txt\n@@ -1 +1 @@\n-x\n+y\n",
         {file("b.txt", "renamed", 1, 1, "@@ -1 +1 @@\n-x\n+y")}},
        {"lines that look like headers inside a hunk are changes",
         "diff --git a/m.md b/m.md\n--- a/m.md\n+++ b/m.md\n@@ -1,2 +1,2 @@\n--- a/fake\n+++ b/fake\n",
         {file("m.md", "modified", 1, 1, "@@ -1,2 +1,2 @@\n--- a/fake\n+++ b/fake")}},
        {"quoted names are unquoted",
         "diff --git \"a/tab\\there.txt\" \"b/tab\\there.txt\"\nnew file mode 100644\n--- /dev/null\n"
         "+++ \"b/tab\\there.txt\"\n@@ -0,0 +1 @@\n+x\n",
         {file("tab\there.txt", "added", 1, 0, "@@ -0,0 +1 @@\n+x")}},
        {"octal escapes form UTF-8",
         "diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\ndeleted file mode 100644\n--- \"a/caf\\303\\251\"\n"
         "+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
         {file("caf\xC3\xA9", "removed", 0, 1, "@@ -1 +0,0 @@\n-x")}},
        {"names with spaces end with a tab on ---/+++ lines",
         "diff --git a/my file b/my file\n--- a/my file\t\n+++ b/my file\t\n@@ -1 +1 @@\n-a\n+b\n",
         {file("my file", "modified", 1, 1, "@@ -1 +1 @@\n-a\n+b")}},
        {"an empty line inside a hunk is a context line",
         "diff --git a/e.txt b/e.txt\n--- a/e.txt\n+++ b/e.txt\n@@ -1,3 +1,3 @@\n-a\n+b\n\n c\n",
         {file("e.txt", "modified", 1, 1, "@@ -1,3 +1,3 @@\n-a\n+b\n \n c")}},
        {"no newline marker belongs to the hunk; two hunks",
         "diff --git a/t b/t\n--- a/t\n+++ b/t\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"
         "@@ -9 +9 @@\n-z\n+y\n",
         {file("t", "modified", 2, 2, "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n@@ -9 +9 @@\n-z\n+y")}},
        {"binary and mode-only changes have no patch",
         "diff --git a/img.png b/img.png\nnew file mode 100644\nindex 0..1\nBinary files /dev/null and b/img.png "
         "differ\ndiff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n",
         {file("img.png", "added", 0, 0), file("run.sh", "modified", 0, 0)}},
        {"nothing", "", {}},
        {"blank pieces are dropped", "\n\n", {}},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChangedFile> files = parse_unified_diff(c.diff);
        ASSERT_EQ(files.size(), c.expected.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].path, c.expected[i].path);
            EXPECT_EQ(files[i].status, c.expected[i].status);
            EXPECT_EQ(files[i].additions, c.expected[i].additions);
            EXPECT_EQ(files[i].deletions, c.expected[i].deletions);
            EXPECT_EQ(files[i].patch, c.expected[i].patch);
        }
    }
}

TEST(DiffReader, ScreenFormLeavesOutPatchesAboveOneMebibyte) {
    std::string small_patch = "@@ -1 +1 @@\n+" + std::string(1023 * 1024, 'a');
    std::string large_patch = "@@ -1 +1 @@\n+" + std::string(1536 * 1024, 'b');
    Json files =
        files_for_screen({file("small", "modified", 1, 0, small_patch), file("large", "modified", 1, 0, large_patch)});
    EXPECT_EQ(files[0]["patch"], small_patch);
    EXPECT_FALSE(files[0].contains("patchOmitted"));
    EXPECT_FALSE(files[1].contains("patch"));
    EXPECT_EQ(files[1]["patchOmitted"], true);
    EXPECT_EQ(files[1]["additions"], 1);
}

TEST(DiffReader, PartsOfADiffFillTheirBudgetAndAddUpToTheWhole) {
    auto record = [](const char* path, std::size_t patch_bytes) {
        Json file = {{"path", path}, {"status", "modified"}, {"additions", 1}, {"deletions", 0}};
        if (patch_bytes > 0)
            file["patch"] = std::string(patch_bytes, 'x');
        else
            file["patchOmitted"] = true;
        return file;
    };
    // Path and patch count: a and b take 22 of 25 bytes, the omitted c one
    // more, and d (31) opens a part of its own although it alone is over.
    Json whole = {{"headSha", "abc"},
                  {"files", Json::array({record("a", 10), record("b", 10), record("c", 0), record("d", 30)})},
                  {"reviewThreads", Json::array({Json{{"id", "t1"}}})}};

    Json first = diff_part(whole, 0, 25);
    EXPECT_EQ(first["headSha"], "abc");
    EXPECT_EQ(first["files"], Json::array({whole["files"][0], whole["files"][1], whole["files"][2]}));
    EXPECT_EQ(first["nextFile"], 3);
    EXPECT_EQ(first["reviewThreads"], whole["reviewThreads"]);

    Json last = diff_part(whole, 3, 25);
    EXPECT_EQ(last["files"], Json::array({whole["files"][3]}));
    EXPECT_FALSE(last.contains("nextFile"));
    EXPECT_EQ(last["reviewThreads"], Json::array());

    Json past = diff_part(whole, 4, 25);
    EXPECT_EQ(past["files"], Json::array());
    EXPECT_FALSE(past.contains("nextFile"));

    // Within the default budget a small diff is one part, threads and all.
    Json one = diff_part(whole, 0);
    EXPECT_EQ(one["files"], whole["files"]);
    EXPECT_FALSE(one.contains("nextFile"));
}

}  // namespace
}  // namespace quorvane::review
