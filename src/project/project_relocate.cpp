/*
 * Finds the video a loaded entry was made from, tells whether it has changed, and records new
 * locations in the project file. resolve_source only looks for a file; source_changed is the
 * separate check of what was found. relocate_many edits the stored JSON directly and swaps only
 * the "source" blocks, so the other stored values are carried over. Its failures are logged and
 * returned as false.
 */
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "core/log.h"
#include "project/gzip_file.h"
#include "project/project.h"
#include "project/project_format.h"

namespace veilmark::project {

namespace {

using detail::get;
using detail::Json;
using detail::truthy;

const log::Logger& logger() { return log::get("project"); }

bool regular_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

} // namespace

std::optional<QString> resolve_source(const LoadedEntry& loaded, const QString& project_path)
{
    // The recorded path wins. If D:/a/clip.mp4 is gone and the project now lies in E:/b,
    // E:/b/clip.mp4 is tried next, which covers a folder moved as a whole.
    if (loaded.source_path && regular_file(*loaded.source_path)) return loaded.source_path;
    if (!loaded.source_name || loaded.source_name->isEmpty()) return std::nullopt;
    const QString beside = QDir(QFileInfo(project_path).absolutePath()).filePath(*loaded.source_name);
    if (regular_file(beside)) return QDir::toNativeSeparators(beside);
    return std::nullopt;
}

bool source_changed(const LoadedEntry& loaded, const QString& source_path)
{
    // A stored identity decides alone; any fit other than same counts as changed.
    if (const std::optional<media::SourceIdentity>& identity = loaded.analysis.source_identity)
        return media::source_identity::fit(*identity, source_path) != media::source_identity::Fit::same;
    // Without a recorded size, or with 0, there is nothing to compare, so the file passes as
    // unchanged.
    if (!loaded.source_size || *loaded.source_size == 0) return false;
    // An unreadable file has no size, which differs from the recorded one and so counts as
    // changed.
    return detail::size(source_path) != loaded.source_size;
}

bool relocate_many(const QString& project_path, const std::map<QString, QString>& moved)
{
    if (moved.empty()) return false;
    const QString base = detail::final_component(project_path);
    try {
        // Held across the read and the write, so no save of this file falls in between.
        detail::PathLock lock(project_path);
        Json data = json_text::parse(gzip_file::read(project_path, MAX_TEXT_BYTES, detail::refuse_non_object),
                                     json_text::MAX_DEPTH, MAX_VALUES);
        if (!data.is_object()) throw std::runtime_error("the project is not a JSON object");

        // These pointers reach into data, so the "files" list must not grow or shrink while they
        // are in use.
        std::vector<Json*> blocks;
        if (data.contains("files") && data.at("files").is_array()) {
            for (Json& block : data.at("files")) blocks.push_back(&block);
        } else {
            blocks.push_back(&data);
        }

        int rewritten = 0;
        for (Json* block : blocks) {
            // Throwing halfway through is harmless to the file: blocks already changed exist in
            // memory only until write_file.
            if (!block->is_object()) throw std::runtime_error("a file entry is not a JSON object");
            static const Json empty_object = Json::object();
            const Json& stored = get(*block, "source");
            const Json& source = truthy(stored) ? stored : empty_object;
            if (!source.is_object()) throw std::runtime_error("a source block is not a JSON object");
            const Json& path = get(source, "path");
            // Entries are matched by the exact stored path, or by the stored name when no path was
            // kept. An entry with neither is skipped.
            const Json& key = truthy(path) ? path : get(source, "name");
            if (!key.is_string()) continue;
            const auto found = moved.find(QString::fromStdString(key.get<std::string>()));
            if (found == moved.end() || found->second.isEmpty()) continue;
            (*block)["source"] = detail::pack_source(found->second);
            // The assignment replaced the block that source, path and key refer to, so they must
            // not be read from here on.
            ++rewritten;
        }
        // With no match the project file is left unwritten.
        if (rewritten == 0) return false;
        if (!detail::write_file(project_path, data)) throw std::runtime_error("could not replace the project");
    } catch (const std::exception& e) {
        logger().warning("could not record the new location(s) in {} ({})", base, e.what());
        return false;
    } catch (...) {
        logger().warning("could not record the new location(s) in {} ({})", base, "unknown error");
        return false;
    }
    logger().info("project {} now points at {} relocated file(s)", base, moved.size());
    return true;
}

} // namespace veilmark::project
