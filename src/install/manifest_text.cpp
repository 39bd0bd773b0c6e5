#include <nlohmann/detail/input/json_sax.hpp>

#include <optional>
#include <vector>

#include "install/manifest.h"

namespace kestova {

namespace {

using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

// What a file entry's key sets, as parse_manifest_file reads it from the tree.
enum class Field {
    None,
    TargetRoot,
    RelPath,
    BlobName,
    Sha256Plain,
    Compression,
    SizePlain,
    SizeCipher,
    IsOverwrite,
    FileRole
};

Field field_of(std::string_view key) {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"targetRoot", Field::TargetRoot},   {"relPath", Field::RelPath},
        {"blobName", Field::BlobName},       {"sha256Plain", Field::Sha256Plain},
        {"compression", Field::Compression}, {"sizePlain", Field::SizePlain},
        {"sizeCipher", Field::SizeCipher},   {"isOverwrite", Field::IsOverwrite},
        {"fileRole", Field::FileRole}};
    for (const auto& [name, field] : kFields) {
        if (key == name)
            return field;
    }
    return Field::None;
}

// One entry of the list while its keys arrive; a repeated key's last value counts.
struct EntryFields : ManifestFileFields {
    // Every value of the key but a string (or a number, or true) leaves its field unset.
    void clear(Field field) {
        switch (field) {
            case Field::TargetRoot:
                target_root.reset();
                break;
            case Field::RelPath:
                rel_path.reset();
                break;
            case Field::BlobName:
                blob_name.reset();
                break;
            case Field::Sha256Plain:
                sha256_plain.reset();
                break;
            case Field::Compression:
                compression.reset();
                break;
            case Field::SizePlain:
                size_plain = 0;
                break;
            case Field::SizeCipher:
                size_cipher = 0;
                break;
            case Field::IsOverwrite:
                is_overwrite = false;
                break;
            case Field::FileRole:
                is_script_asset = false;
                break;
            case Field::None:
                break;
        }
    }
    void set(Field field, std::string& text) {
        switch (field) {
            case Field::TargetRoot:
                target_root = std::move(text);
                break;
            case Field::RelPath:
                rel_path = std::move(text);
                break;
            case Field::BlobName:
                blob_name = std::move(text);
                break;
            case Field::Sha256Plain:
                sha256_plain = std::move(text);
                break;
            case Field::Compression:
                compression = std::move(text);
                break;
            case Field::FileRole:
                is_script_asset = is_script_asset_role(text);
                break;
            default:
                break;
        }
    }
    void set(Field field, std::uint64_t size) {
        if (field == Field::SizePlain)
            size_plain = size;
        else if (field == Field::SizeCipher)
            size_cipher = size;
    }
};

// Reads the reply as parse_json would, but the top-level "files" list goes straight into its
// entries: everything else becomes the tree it would have been.
class ManifestReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit ManifestReader(Json& rest) : dom_(rest, false) {}

    bool null() {
        return scalar([&] { return dom_.null(); });
    }
    bool boolean(bool value) {
        if (in_entry_value()) {
            if (field_ == Field::IsOverwrite)
                entry_.is_overwrite = value;
            return true;
        }
        return scalar([&] { return dom_.boolean(value); });
    }
    bool number_integer(number_integer_t value) {
        if (in_entry_value()) {
            if (value >= 0)
                entry_.set(field_, static_cast<std::uint64_t>(value));
            return true;
        }
        return scalar([&] { return dom_.number_integer(value); });
    }
    bool number_unsigned(number_unsigned_t value) {
        if (in_entry_value()) {
            entry_.set(field_, value);
            return true;
        }
        return scalar([&] { return dom_.number_unsigned(value); });
    }
    bool number_float(number_float_t value, const string_t& text) {
        return scalar([&] { return dom_.number_float(value, text); });
    }
    bool string(string_t& value) {
        if (in_entry_value()) {
            entry_.set(field_, value);
            return true;
        }
        return scalar([&] { return dom_.string(value); });
    }
    bool binary(binary_t& value) {
        return scalar([&] { return dom_.binary(value); });
    }

    bool start_object(std::size_t size) {
        if (!open())
            return false;
        if (depth_ == 1)
            root_is_object_ = true;
        if (skipped_) {
            ++skipped_;
            return true;
        }
        if (place_ == Place::List) {
            place_ = Place::Entry;
            entry_ = {};
            return true;
        }
        return nested() || dom_.start_object(size);
    }
    bool key(string_t& name) {
        if (skipped_)
            return true;
        if (place_ == Place::Entry) {
            field_ = field_of(name);
            entry_.clear(field_);
            return true;
        }
        if (depth_ == 1 && root_is_object_ && name == "files") {
            // The last "files" counts, as in the tree; its value is read below.
            files_.clear();
            place_ = Place::FilesValue;
            return true;
        }
        return dom_.key(name);
    }
    bool end_object() {
        --depth_;
        if (skipped_) {
            --skipped_;
            return true;
        }
        if (place_ == Place::Entry) {
            if (auto file = std::move(entry_).file())
                files_.push_back(std::move(*file));
            place_ = Place::List;
            return true;
        }
        return dom_.end_object();
    }
    bool start_array(std::size_t size) {
        if (!open())
            return false;
        if (skipped_) {
            ++skipped_;
            return true;
        }
        if (place_ == Place::FilesValue) {
            place_ = Place::List;
            return true;
        }
        return nested() || dom_.start_array(size);
    }
    bool end_array() {
        --depth_;
        if (skipped_) {
            --skipped_;
            return true;
        }
        if (place_ == Place::List) {
            place_ = Place::Tree;
            return true;
        }
        return dom_.end_array();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    // Without growth's spare room: the list is held for the whole install.
    std::vector<ManifestFile> take_files() {
        files_.shrink_to_fit();
        return std::move(files_);
    }

private:
    // Where the reader is: in the tree, or in the file list and its entries.
    enum class Place { Tree, FilesValue, List, Entry };

    bool in_entry_value() const { return !skipped_ && place_ == Place::Entry; }

    template <class Add>
    bool scalar(Add add) {
        if (skipped_)
            return true;
        if (place_ == Place::FilesValue) {
            place_ = Place::Tree;  // not a list: no files
            return true;
        }
        if (place_ == Place::List || place_ == Place::Entry)
            return true;  // an element that is no object, or a key's value of no use
        return add();
    }

    // A container opens: no deeper than the tree reader allows.
    bool open() {
        if (depth_ >= kMaxJsonDepth)
            return false;
        ++depth_;
        return true;
    }

    // A container inside the list that is no entry, or inside an entry, or "files" that is an
    // object: skipped whole. True when skipped.
    bool nested() {
        if (place_ == Place::Tree)
            return false;
        if (place_ == Place::Entry)
            entry_.clear(field_);
        if (place_ == Place::FilesValue)
            place_ = Place::Tree;
        skipped_ = 1;
        return true;
    }

    Dom dom_;
    std::size_t depth_ = 0;
    std::size_t skipped_ = 0;  // containers open inside the skipped value
    bool root_is_object_ = false;
    Place place_ = Place::Tree;
    Field field_ = Field::None;
    EntryFields entry_;
    std::vector<ManifestFile> files_;
};

}  // namespace

std::optional<PatchManifest> read_patch_manifest_text(std::string_view text) {
    Json rest;
    ManifestReader reader(rest);
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                         true))
        return std::nullopt;
    return read_patch_manifest(rest, reader.take_files());
}

}  // namespace kestova
