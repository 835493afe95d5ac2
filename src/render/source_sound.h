#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// One audio stream of a source as an export carries it: where it is read from in the source
// and for how long, so that its timeline starts where the export's picture does. The audio mux
// and an encode that carries the sound itself read it with the same arguments.
namespace veilmark::renderer {

struct SourceSound
{
    QString source;
    // Where in the source the export begins.
    double start_seconds = 0.0;
    // The export's length; none or 0 reads the whole source sound.
    std::optional<double> duration;
    // The carried audio stream among the source's audio streams.
    int track = 0;

    // "-ss" and "-t" when they apply, then "-i" and the source by its absolute path (a relative
    // name such as "x:y.mp4" is never read as a protocol). They stand before the "-i", so they
    // cut the reading of the source.
    QStringList input_args() const;
    // The optional map of the carried stream of input `input`: a source without that stream
    // gives the picture alone.
    QString map_of(int input) const;
};

// The arguments that keep the chapters and container metadata of every input out of an export.
QStringList drop_metadata_args();

} // namespace veilmark::renderer
