/*
 * Keeps the latest text for each path with its read time, and hands out views of it.
 */
#include "collect/linux/sharedtexts.h"

namespace collect {

QByteArrayView SharedTexts::keep(QStringView relativePath, QByteArrayView bytes, double nowSec)
{
    auto at = texts.find(relativePath.toString());
    if (at == texts.end())
        at = texts.insert(relativePath.toString(), Text{});
    // Into the kept array, which keeps its capacity.
    at->bytes.truncate(0);
    at->bytes.append(bytes.data(), bytes.size());
    at->readSec = nowSec;
    // The view points into the kept array: the next keep() of this path invalidates it.
    return at->bytes;
}

std::optional<QByteArrayView> SharedTexts::fresh(QStringView relativePath, double nowSec) const
{
    const auto at = texts.constFind(relativePath.toString());
    // Read at 10.0, a text is taken at 10.05 but not at 10.2.
    if (at == texts.constEnd() || nowSec < at->readSec || nowSec - at->readSec > kFreshSec)
        return std::nullopt;
    return QByteArrayView(at->bytes);
}

} // namespace collect
