// The native message box, yes/no question and file and folder pickers, in the page's language:
// right to left with Persian buttons. Pickers are GtkFileChooserNative, so where GTK asks the
// desktop portal (sandboxed, or GTK_USE_PORTAL=1) the desktop's own chooser shows; they start in
// a folder rather than on the (often empty) recent files.
#include <filesystem>
#include <system_error>

#include "build_config.h"
#include "shell/dev_seams.h"
#include "shell/gtk_impl.h"

namespace kestova::shell {

namespace {

// OK, Yes, No, Choose and Cancel, in that order. They are handed to GTK as they stand, so these
// buttons don't follow the system's locale.
constexpr const char* kOk = "باشه";
constexpr const char* kYes = "بله";
constexpr const char* kNo = "خیر";
constexpr const char* kChoose = "انتخاب";
constexpr const char* kCancel = "انصراف";

// Every native widget takes the page's direction; the web view draws by the page's own.
void speak_page_direction() {
    // This is GTK's process-wide default, which widgets without a direction of their own follow.
    // The dialog functions below therefore call it before they build a widget.
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
}

const char* direction_name(GtkTextDirection dir) {
    return dir == GTK_TEXT_DIR_RTL ? "rtl" : "ltr";
}

// Windows program names ignore letter case, so "game.exe" and "SETUP.EXE" both match "exe".
std::string any_case_pattern(const std::string& extension) {
    // "exe" becomes "*.[eE][xX][eE]" and "7z" becomes "*.7[zZ]": the glob is matched by case, so
    // each ASCII letter turns into a two-letter set. Digits and the bytes of UTF-8 letters go in
    // unchanged.
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// A file passes when one of the patterns matches. The filter comes back with a floating reference
// that the chooser takes over when it is added, so the caller has nothing to free.
GtkFileFilter* file_filter(const FileFilterChoice& choice) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, choice.name.c_str());
    for (const auto& extension : choice.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    return filter;
}

// A folder is used itself, an existing file gives its parent, and the rest falls back to home.
// "/home/u/games/a.exe" opens "/home/u/games" while the file is there; once it is gone, home is
// used even if the folder remains. The error_code overloads make a failed lookup count as "no"
// instead of throwing.
std::string start_folder(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) {
        const std::filesystem::path p(path);
        if (std::filesystem::is_directory(p, ec))
            return p.string();
        if (std::filesystem::exists(p, ec) && std::filesystem::is_directory(p.parent_path(), ec))
            return p.parent_path().string();
    }
    return g_get_home_dir();
}

// "name:pattern,pattern" for each filter, as the chooser holds them.
std::string describe_filters(GtkFileChooser* chooser) {
    // Two filters come out as "Games:*.[eE][xX][eE];Discs:*.[iI][sS][oO]".
    std::string out;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        GVariant* form = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data));
        const char* name = nullptr;
        GVariantIter* rules = nullptr;
        // "&s" borrows the name from `form` instead of copying it, as the loop below does for the
        // rules, so the text must be in `out` before `form` is released.
        g_variant_get(form, "(&sa(us))", &name, &rules);
        if (!out.empty())
            out += ';';
        out += std::string(name ? name : "") + ":";
        guint32 kind = 0;
        const char* rule = nullptr;
        bool first = true;
        while (g_variant_iter_loop(rules, "(u&s)", &kind, &rule)) {
            out += (first ? "" : ",") + std::string(rule);
            first = false;
        }
        g_variant_iter_free(rules);
        g_variant_unref(form);
    }
    // Frees the list cells only; the filters still belong to the chooser.
    g_slist_free(filters);
    return out;
}

// Asks the built dialog rather than the constants, so the log shows the label that the button
// really carries. A response without a button gives an empty string.
std::string button_label(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    const char* label =
        button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
    return label ? label : "";
}

}  // namespace

// An argument of the wrong type is treated like a missing one, so a malformed request still opens
// a picker: the fallback title, a file chooser, no filters and the home folder.
ChooserRequest chooser_request(const Json& args, std::string fallback_title) {
    ChooserRequest request;
    auto text = [&](const char* key) {
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    request.title = text("title");
    if (request.title.empty())
        request.title = std::move(fallback_title);
    auto directory = args.find("directory");
    if (directory != args.end() && directory->is_boolean() && directory->get<bool>())
        request.kind = ChooserKind::Folder;
    request.start_path = text("defaultPath");
    auto filters = args.find("filters");
    if (filters == args.end() || !filters->is_array())
        return request;
    // {"name": "Games", "extensions": ["exe", 7, ""]} keeps just "exe". An entry left with no
    // extension is dropped, because a GTK filter without a rule matches no file and would show an
    // empty list.
    for (const auto& f : *filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
            continue;
        FileFilterChoice choice;
        choice.name =
            f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
        for (const auto& e : f["extensions"]) {
            if (e.is_string() && !e.get<std::string>().empty())
                choice.extensions.push_back(e.get<std::string>());
        }
        if (!choice.extensions.empty())
            request.filters.push_back(std::move(choice));
    }
    return request;
}

void GtkShell::Impl::message_dialog(const std::string& title, const std::string& text,
                                    MessageLevel level) {
    speak_page_direction();
    const GtkMessageType type = level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                                : level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it isn't read as a format. No stock
    // buttons are asked for, since GTK would label them in the system's language.
    GtkWidget* dialog =
        gtk_message_dialog_new(window ? GTK_WINDOW(window) : nullptr, GTK_DIALOG_MODAL, type,
                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), kOk, GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Recorded before the dialog runs, because gtk_dialog_run returns only after the user has
    // answered.
    dev_record(dev, "dialog",
               std::string("message\t") + gtk_window_get_title(GTK_WINDOW(dialog)) + "\t" +
                   direction_name(gtk_widget_get_direction(dialog)) + "\t" +
                   button_label(GTK_DIALOG(dialog), GTK_RESPONSE_OK) + "\t" + text);
    // Runs a nested main loop: this function waits here while other sources of the loop still
    // fire.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool GtkShell::Impl::question_dialog(const std::string& title, const std::string& text) {
    // A scripted answer skips the widget altogether and leaves an "ask" record instead of a
    // "dialog" one.
    if (auto answer = dev_ask_answer(dev)) {
        dev_record(dev, "ask", text + (*answer ? "\tyes" : "\tno"));
        return *answer;
    }
    speak_page_direction();
    GtkWidget* dialog =
        gtk_message_dialog_new(window ? GTK_WINDOW(window) : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), kNo, GTK_RESPONSE_NO, kYes, GTK_RESPONSE_YES,
                           nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    dev_record(dev, "dialog",
               std::string("question\t") + gtk_window_get_title(GTK_WINDOW(dialog)) + "\t" +
                   direction_name(gtk_widget_get_direction(dialog)) + "\t" +
                   button_label(GTK_DIALOG(dialog), GTK_RESPONSE_NO) + "|" +
                   button_label(GTK_DIALOG(dialog), GTK_RESPONSE_YES) + "\t" + text);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog or pressing Escape gives a different response, which counts as a no.
    return answer == GTK_RESPONSE_YES;
}

// Blocks in a nested loop until the user is done. The result is a path, or nullopt when the dialog
// was cancelled or the choice has no local file name.
std::optional<std::string> GtkShell::Impl::chooser(const ChooserRequest& request) {
    speak_page_direction();
    const bool folder = request.kind == ChooserKind::Folder;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), window ? GTK_WINDOW(window) : nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, kChoose,
        kCancel);
    GtkFileChooser* files = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_current_folder(files, start_folder(request.start_path).c_str());
    if (!folder) {
        for (const auto& choice : request.filters)
            gtk_file_chooser_add_filter(files, file_filter(choice));
    }
    // The record is made once the chooser is up: only then does it hold the folder it shows.
    struct Shown {
        GtkShell::Impl* impl;
        GtkFileChooserNative* native;
        ChooserKind kind;
        guint source = 0;
    } shown{this, native, request.kind};
    // The idle callback gets a pointer to `shown` on this stack frame. That holds because it
    // either runs inside the nested loop below or is removed right after it, before the frame
    // ends.
    if (build::kDevelopment && !dev.shell_log.empty()) {
        shown.source = g_idle_add(
            [](gpointer data) {
                auto* s = static_cast<Shown*>(data);
                // Returning G_SOURCE_REMOVE drops the source, so the id is cleared here; otherwise
                // the cleanup after the loop would remove a source that no longer exists.
                s->source = 0;
                s->impl->record_chooser(s->native, s->kind);
                return G_SOURCE_REMOVE;
            },
            &shown);
    }
    std::optional<std::string> picked;
    const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    if (shown.source)
        g_source_remove(shown.source);
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(files)) {
            picked = name;
            g_free(name);
        }
    }
    g_object_unref(native);
    return picked;
}

// Reads the values back from the chooser, tab-separated: kind, title, direction, "cancel|accept"
// labels, folder and filters. The folder stays empty if the chooser reports none.
void GtkShell::Impl::record_chooser(GtkFileChooserNative* native, ChooserKind kind) {
    GtkFileChooser* files = GTK_FILE_CHOOSER(native);
    char* current = gtk_file_chooser_get_current_folder(files);
    dev_record(dev, "dialog",
               std::string(kind == ChooserKind::Folder ? "folder\t" : "file\t") +
                   gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(native)) + "\t" +
                   direction_name(gtk_widget_get_default_direction()) + "\t" +
                   gtk_file_chooser_native_get_cancel_label(native) + "|" +
                   gtk_file_chooser_native_get_accept_label(native) + "\t" +
                   (current ? current : "") + "\t" + describe_filters(files));
    g_free(current);
}

}  // namespace kestova::shell
