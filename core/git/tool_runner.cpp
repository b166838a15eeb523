#include "core/git/tool_runner.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "core/util/error.hpp"

namespace quorvane::review {
namespace {

std::string base64(const std::string& bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

void replace_all(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "[redacted]"), at += 10;
}

}  // namespace

Json to_json(const ToolRunResult& result) {
    return Json{{"code", result.code}, {"stdout", result.stdout_text}, {"stderr", result.stderr_text}};
}

std::string authorization_header(const std::string& token) {
    return "Authorization: Basic " + base64("x-access-token:" + token);
}

std::string redact_secrets(std::string text, const GitAuthorization* authorization) {
    if (!authorization) return text;
    // Longest first, so the header goes as a whole before its parts.
    replace_all(text, authorization->header);
    replace_all(text, base64("x-access-token:" + authorization->token));
    replace_all(text, authorization->token);
    return text;
}

std::string time_limit_text(std::chrono::milliseconds limit) {
    const long long milliseconds = limit.count();
    if (milliseconds > 0 && milliseconds % 60'000 == 0) {
        long long minutes = milliseconds / 60'000;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    long long seconds = std::max(1LL, (milliseconds + 999) / 1000);
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

ToolRunner::ToolRunner(std::shared_ptr<platform::ProcessRunner> processes, std::string search_path,
                       std::filesystem::path mirrors_dir, std::chrono::milliseconds local_time_limit)
    : processes_(std::move(processes)),
      search_path_(std::move(search_path)),
      mirrors_dir_(std::move(mirrors_dir)),
      local_time_limit_(local_time_limit) {}

ToolRunResult ToolRunner::run_tool(const std::string& program, const std::vector<std::string>& arguments,
                                   const ToolRunOptions& options) const {
    if (program != "git" && program != "codex") throw Error("Only git and codex can be run, not " + program + ".");
    platform::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.working_directory = options.working_directory;
    request.search_path = search_path_;
    if (options.time_limit)
        request.time_limit = *options.time_limit;
    else if (options.kind == ToolRunKind::Transfer)
        request.time_limit = kTransferTimeLimit;
    else
        request.time_limit = local_time_limit_;
    request.stop = options.stop;
    request.output_cap = options.output_cap;
    request.overrides = options.extra_environment;
    const GitAuthorization* authorization = nullptr;
    if (program == "codex") {
        // The npm package's codex is a script run by "#!/usr/bin/env node":
        // the node installed beside it (nvm, Volta, npm's user prefix) is the
        // one it was installed for, whatever node comes first on the PATH.
        if (auto found = platform::find_program(program, search_path_)) {
            std::string directory = found->parent_path().string();
            if (search_path_ != directory && search_path_.rfind(directory + ":", 0) != 0)
                request.search_path = directory + ":" + search_path_;
        }
        // The agent reads untrusted checkouts: it gets no GitHub or OpenRouter
        // credential the user's environment may hold, and no git settings of
        // ours that could carry one.
        request.unset_prefixes = {"GIT_CONFIG_"};
        request.unset_names = {"GITHUB_TOKEN", "GH_TOKEN",          "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN",
                               "GITHUB_PAT",   "OPENROUTER_API_KEY"};
    }
    if (program == "git") {
        authorization = options.authorization;
        request.unset_prefixes = {"GIT_"};
        request.unset_names = {"SSH_ASKPASS"};
        std::vector<std::pair<std::string, std::string>> config = {
            {"core.quotePath", "false"},
            // A transfer slower than 1 KB/s for a minute is given up.
            {"http.lowSpeedLimit", "1000"},
            {"http.lowSpeedTime", "60"},
            // Mirrors and worktrees never run repository-supplied hooks.
            {"core.hooksPath", "/dev/null"},
            // The user's attributes could turn a text file into one that
            // "differs" without a patch, and a finding on it into one that
            // validation cannot check.
            {"core.attributesFile", "/dev/null"},
        };
        if (authorization)
            config.emplace_back("http." + authorization->url_prefix + ".extraHeader", authorization->header);
        std::vector<std::pair<std::string, std::string>> fixed = {
            {"GIT_TERMINAL_PROMPT", "0"},
            {"LC_ALL", "C"},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_CONFIG_GLOBAL", "/dev/null"},
            {"GIT_ATTR_NOSYSTEM", "1"},
            {"GIT_CEILING_DIRECTORIES", mirrors_dir_.string()},
            {"GIT_CONFIG_COUNT", std::to_string(config.size())},
        };
        for (size_t i = 0; i < config.size(); ++i) {
            fixed.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), config[i].first);
            fixed.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), config[i].second);
        }
        request.overrides.insert(request.overrides.end(), fixed.begin(), fixed.end());
    }
    platform::ProcessResult ran;
    try {
        ran = processes_->run(request);
    } catch (const Error& error) {
        throw Error(redact_secrets(error.what(), authorization));
    }
    ToolRunResult result;
    result.code = ran.exit_code;
    result.stdout_text = std::move(ran.stdout_text);
    result.stderr_text = redact_secrets(std::move(ran.stderr_text), authorization);
    result.timed_out = ran.timed_out;
    result.output_capped = ran.output_capped;
    // Whatever a killed program last printed, the limit is why it ended.
    if (ran.timed_out && request.time_limit)
        result.stderr_text = program + " did not finish within " + time_limit_text(*request.time_limit) + ".";
    return result;
}

}  // namespace quorvane::review
