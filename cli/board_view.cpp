/*
 * Turns the JSON answer of getDesktopBoard into text for a terminal. run_board_command fetches the
 * board and either prints it as JSON or hands it to render_board, which writes a line of counts,
 * the items in three sections and then the snoozed ones. Listed and snoozed items both pass
 * through render_item, so they look alike. One Painter, built from the colour setting, is handed
 * down, so no other function decides about escape codes. The text is gathered in a string stream,
 * so an exception while rendering leaves nothing half printed.
 */
#include "cli/board_view.hpp"

#include <ostream>
#include <sstream>

#include "cli/terminal.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace quorvane::cli {

namespace {

// Counted in code points, not bytes or screen columns, so a title in wide characters can still
// take more than 72 columns.
constexpr size_t kTitleWidth = 72;

// An absent, null or non-numeric member counts as 0 instead of throwing, so one missing count does
// not cost the reader the whole board.
long long integer_member(const Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_number() ? found->get<long long>() : 0;
}

class Painter {
public:
    explicit Painter(Colour colour) : on_(colour == Colour::On) {}
    std::string bold(const std::string& text) const { return wrap("1", text); }
    std::string dim(const std::string& text) const { return wrap("2", text); }
    std::string red(const std::string& text) const { return wrap("1;31", text); }
    std::string yellow(const std::string& text) const { return wrap("33", text); }
    std::string green(const std::string& text) const { return wrap("32", text); }

private:
    // Each painted piece ends with a full reset, so painted pieces must not be nested: text after
    // an inner piece would lose the outer style. With colour off the text comes back unchanged.
    std::string wrap(const char* code, const std::string& text) const {
        return on_ ? "\x1b[" + std::string(code) + "m" + text + "\x1b[0m" : text;
    }
    bool on_;
};

std::string whose_move(const std::string& waiting_on) {
    if (waiting_on == "you") return "your move";
    if (waiting_on == "author") return "author's move";
    return "no one's move";
}

// A title of exactly 72 code points stays whole; one of 73 keeps its first 71 and gets the
// ellipsis, which makes 72 again.
std::string shorten(const std::string& title) {
    if (code_point_count(title) <= kTitleWidth) return title;
    return first_code_points(title, kTitleWidth - 1) + "…";
}

void render_item(std::ostringstream& out, const Json& item, const Painter& paint) {
    const std::string urgency = text_member(item, "waitingUrgency");
    const std::string state = text_member(item, "state");
    // Urgency outranks state: an overdue item that is no longer open keeps the red dot, and the
    // hollow one appears only when neither urgency applies.
    std::string marker = paint.green("●");
    if (urgency == "overdue")
        marker = paint.red("●");
    else if (urgency == "elevated")
        marker = paint.yellow("●");
    else if (state != "open")
        marker = paint.dim("○");

    out << "  " << marker << ' '
        << paint.bold(text_member(item, "repository") + "#" + std::to_string(integer_member(item, "number"))) << "  "
        << shorten(text_member(item, "title"));
    // Spelled out because the marker may already be taken by the urgency.
    if (state != "open") out << ' ' << paint.dim("(" + state + ")");
    out << '\n';

    const std::string waiting_on = text_member(item, "waitingOn");
    std::string facts = whose_move(waiting_on);
    if (waiting_on != "none") facts += " · waiting " + text_member(item, "waitingAge");
    // The urgency is repeated as a word, so it can still be read when colour is off.
    if (urgency == "overdue")
        facts += " · " + paint.red("overdue");
    else if (urgency == "elevated")
        facts += " · " + paint.yellow("elevated");
    out << "      " << facts << '\n';
    out << "      " << paint.dim(text_member(item, "reason")) << '\n';
}

// When a snoozed item comes back by itself; new activity by someone else
// wakes every snooze earlier.
std::string wake_text(const Json& snooze) {
    const std::string wakes_at = text_member(snooze, "wakesAt");
    if (wakes_at.empty()) return "snoozed until something new happens";
    return "snoozed until " + wakes_at + " or something new happens";
}

void render_snoozed(std::ostringstream& out, const Json& board, const Painter& paint) {
    auto found = board.find("snoozed");
    if (found == board.end() || !found->is_array() || found->empty()) return;
    out << '\n' << paint.bold("Snoozed (" + std::to_string(found->size()) + ")") << '\n';
    for (const Json& snoozed : *found) {
        // The at() calls below would throw on an entry without these members and lose the whole
        // board, so such an entry is passed over.
        if (!snoozed.is_object() || !snoozed.contains("item") || !snoozed.contains("snooze")) continue;
        render_item(out, snoozed.at("item"), paint);
        out << "      " << paint.dim(wake_text(snoozed.at("snooze"))) << '\n';
    }
}

}  // namespace

std::string render_board(const Json& board, Colour colour) {
    const Painter paint(colour);
    // These two members are required: at() throws when one is absent, unlike the single counts,
    // which fall back to 0.
    const Json& items = board.at("items");
    const Json& metrics = board.at("digest").at("metrics");
    std::ostringstream out;
    out << paint.bold("Board") << "  " << integer_member(metrics, "openReviewCount") << " open · "
        << integer_member(metrics, "yourMoveCount") << " your move · "
        << integer_member(metrics, "waitingOnAuthorCount") << " waiting on authors · "
        << integer_member(metrics, "stalledCount") << " stalled\n";
    // No return here, since snoozed items may still follow an otherwise empty board.
    if (items.empty()) out << "\nNothing on the board.\n";

    struct Section {
        const char* heading;
        // A plain function pointer is enough because the predicates below capture nothing; one
        // that captures would not convert.
        bool (*holds)(const Json&);
    };
    // The three conditions exclude each other and together cover every item, so each is printed
    // once. A new section must also be excluded from the last one.
    const Section sections[] = {
        {"Your move", [](const Json& item) { return text_member(item, "waitingOn") == "you"; }},
        {"Waiting on authors", [](const Json& item) { return text_member(item, "waitingOn") == "author"; }},
        {"Everything else",
         [](const Json& item) {
             const std::string waiting_on = text_member(item, "waitingOn");
             return waiting_on != "you" && waiting_on != "author";
         }},
    };
    for (const Section& section : sections) {
        // Pointers into the caller's board avoid copying the JSON and keep the items in the order
        // they came.
        std::vector<const Json*> held;
        for (const Json& item : items)
            if (section.holds(item)) held.push_back(&item);
        if (held.empty()) continue;
        out << '\n' << paint.bold(std::string(section.heading) + " (" + std::to_string(held.size()) + ")") << '\n';
        for (const Json* item : held) render_item(out, *item, paint);
    }
    render_snoozed(out, board, paint);
    return out.str();
}

int run_board_command(const service::OperationTable& table, const BoardCommand& command, std::ostream& out,
                      Colour colour) {
    Json arguments = Json::object();
    // Without a query the member is left out altogether, so the operation can tell "no filter
    // given" from an empty one.
    if (command.query) arguments["githubSearchQuery"] = *command.query;
    const Json board = table.call("getDesktopBoard", arguments);
    if (command.json)
        out << terminal_json(board) << '\n';
    else
        out << render_board(board, colour);
    return 0;
}

}  // namespace quorvane::cli
