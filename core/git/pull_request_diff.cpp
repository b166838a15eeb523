/*
 * Gathers what the diff view shows of a pull request: its changed files, from the local mirror or
 * else from GitHub, and its stored review threads with their comments. files_for_screen turns the
 * file list into JSON without the oversized patches, and diff_part cuts a finished diff into parts
 * that are fetched one after another through "nextFile". Thread and comment rows come from the
 * store, and their null columns are either left out or given a default.
 */
#include "core/git/pull_request_diff.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/readmodel/pull_request_rows.hpp"

namespace quorvane::review {
namespace {

// A column that holds no string leaves the key out of the target instead of setting it to null.
void copy_text(Json& target, const char* name, const Json& row, const char* column) {
    const Json& value = row[column];
    if (value.is_string()) target[name] = value;
}

void copy_number(Json& target, const char* name, const Json& row, const char* column) {
    const Json& value = row[column];
    if (value.is_number_integer()) target[name] = value;
}

// The id, author login, body and creation time are set for every comment, the last three with
// fallbacks; the other fields appear only when stored.
Json comment_json(const Json& row) {
    Json comment = Json::object();
    comment["id"] = row["id"];
    comment["authorLogin"] = row["author_login"].is_string() ? row["author_login"] : Json("unknown");
    copy_text(comment, "authorName", row, "author_name");
    copy_text(comment, "authorAvatarUrl", row, "author_avatar_url");
    comment["body"] = row["body"].is_string() ? row["body"] : Json("");
    comment["createdAt"] = row["created_at_github"].is_string() ? row["created_at_github"] : Json("");
    copy_text(comment, "updatedAt", row, "updated_at_github");
    copy_text(comment, "url", row, "url");
    return comment;
}

// Accepts a flag stored as a boolean or as an integer; null and other types count as false.
bool truthy(const Json& value) {
    return (value.is_boolean() && value.get<bool>()) || (value.is_number_integer() && value.get<long long>() != 0);
}

}  // namespace

std::optional<std::vector<ChangedFile>> list_pull_request_files(const Mirrors& mirrors,
                                                                const StoredPullRequest& pull_request,
                                                                const github::GithubCredentials& credentials,
                                                                const std::optional<MirrorHandle>& handle,
                                                                const GithubFileLister& github_files) {
    // A handle alone is not enough: when the mirror gives no diff, control falls through to
    // GitHub.
    if (handle)
        if (auto files = read_mirror_diff(mirrors, *handle)) return files;
    // Works on a copy, so the repository added for this one request does not stay in the caller's
    // settings.
    github::GithubCredentials extended = credentials;
    auto& repositories = extended.settings.repositories;
    if (std::find(repositories.begin(), repositories.end(), pull_request.repository) == repositories.end())
        repositories.push_back(pull_request.repository);
    std::optional<Json> listed = github_files(extended, pull_request);
    if (!listed || !listed->is_array()) return std::nullopt;
    std::vector<ChangedFile> files;
    // Records that cannot be turned into a changed file are skipped, and if none is left the
    // result is nothing, not an empty list.
    for (const Json& record : *listed)
        if (auto file = changed_file_from_json(record)) files.push_back(std::move(*file));
    if (files.empty()) return std::nullopt;
    return files;
}

Json read_diff_review_threads(store::StatementRunner& runner, std::string_view pull_request_id) {
    store::Rows threads = readmodel::read_child_rows(runner, readmodel::ChildList::Threads, pull_request_id);
    store::Rows comments = readmodel::read_child_rows(runner, readmodel::ChildList::ReviewComments, pull_request_id);
    // The ids of the stored threads decide where a comment goes: one whose thread id is null or
    // not in this set becomes an orphan.
    std::set<std::string> thread_ids;
    for (const Json& thread : threads) thread_ids.insert(thread["id"].get<std::string>());
    std::map<std::string, Json> comments_by_thread;
    // Points into comments, which must stay unchanged until the orphans are written out below.
    std::vector<const Json*> orphans;
    for (const Json& comment : comments) {
        const Json& thread_id = comment["review_thread_id"];
        if (thread_id.is_string() && thread_ids.count(thread_id.get<std::string>())) {
            auto& list = comments_by_thread[thread_id.get<std::string>()];
            // The map creates a null entry on first access, which becomes an array before the
            // first comment is added.
            if (list.is_null()) list = Json::array();
            list.push_back(comment_json(comment));
        } else {
            orphans.push_back(&comment);
        }
    }
    Json result = Json::array();
    // Walking the rows, not the map, keeps the threads in the order the store gave and includes
    // those without comments.
    for (const Json& row : threads) {
        Json thread = Json::object();
        std::string id = row["id"].get<std::string>();
        thread["id"] = id;
        thread["isResolved"] = truthy(row["is_resolved"]);
        thread["isOutdated"] = truthy(row["is_outdated"]);
        copy_text(thread, "filePath", row, "file_path");
        copy_number(thread, "line", row, "line");
        copy_number(thread, "startLine", row, "start_line");
        thread["side"] = row["diff_side"].is_string() ? row["diff_side"] : Json("new");
        auto found = comments_by_thread.find(id);
        thread["comments"] = found == comments_by_thread.end() ? Json::array() : found->second;
        result.push_back(std::move(thread));
    }
    // Each orphan becomes an unresolved thread holding just itself, placed by its own path and
    // line. The prefix keeps its id apart from thread ids: comment "c7" gives "orphan:c7".
    for (const Json* row : orphans) {
        Json thread = Json::object();
        thread["id"] = "orphan:" + (*row)["id"].get<std::string>();
        thread["isResolved"] = false;
        thread["isOutdated"] = false;
        copy_text(thread, "filePath", *row, "file_path");
        copy_number(thread, "line", *row, "line");
        thread["side"] = "new";
        thread["comments"] = Json::array({comment_json(*row)});
        result.push_back(std::move(thread));
    }
    return result;
}

// Resolved threads are returned too, marked by is_resolved, so a caller that wants only open ones
// must filter. A path or line that is null in the store stays at its default.
std::vector<ThreadLocation> read_thread_locations(store::StatementRunner& runner, std::string_view pull_request_id) {
    std::vector<ThreadLocation> locations;
    for (const Json& row : readmodel::read_child_rows(runner, readmodel::ChildList::Threads, pull_request_id)) {
        ThreadLocation location;
        location.is_resolved = truthy(row["is_resolved"]);
        if (row["file_path"].is_string()) location.file_path = row["file_path"].get<std::string>();
        if (row["line"].is_number_integer()) location.line = row["line"].get<long long>();
        locations.push_back(std::move(location));
    }
    return locations;
}

// With a budget of 100 and files of 60, 30 and 20 bytes, the first part takes two files (90
// bytes), stops because the third would make 110, and sets "nextFile" to 2.
Json diff_part(const Json& diff, std::size_t from_file, std::size_t budget) {
    const Json& files = diff["files"];
    Json part = Json::object();
    part["headSha"] = diff["headSha"];
    part["files"] = Json::array();
    part["reviewThreads"] = from_file == 0 ? diff["reviewThreads"] : Json::array();
    std::size_t used = 0;
    std::size_t index = from_file;
    for (; index < files.size(); ++index) {
        const Json& file = files[index];
        // Only the path and patch are counted, so the JSON of a part is somewhat larger than the
        // budget; a file without a patch costs just its path.
        std::size_t size = file["path"].get_ref<const std::string&>().size();
        if (auto patch = file.find("patch"); patch != file.end() && patch->is_string())
            size += patch->get_ref<const std::string&>().size();
        // The first file goes in whatever its size. Without that, a file larger than the budget
        // would give an empty part whose "nextFile" never moves on.
        if (!part["files"].empty() && used + size > budget) break;
        used += size;
        part["files"].push_back(file);
    }
    // The index counts from the start of the whole list, so it can be passed back as from_file
    // unchanged. A missing key ends the sequence.
    if (index < files.size()) part["nextFile"] = index;
    return part;
}

Json files_for_screen(const std::vector<ChangedFile>& files) {
    Json list = Json::array();
    for (const ChangedFile& file : files) {
        Json record = to_json(file);
        // The limit itself still passes: a patch of 1,048,576 bytes is kept, one byte more is
        // dropped. The rest of the record stays, so the file is still listed.
        if (file.patch && file.patch->size() > kMaxScreenPatchBytes) {
            record.erase("patch");
            record["patchOmitted"] = true;
        }
        list.push_back(std::move(record));
    }
    return list;
}

}  // namespace quorvane::review
