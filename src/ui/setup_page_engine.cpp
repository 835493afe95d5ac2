// The crash guard of graphics-card work, written from any thread.
#include "core/settings_store.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"

namespace veilmark {

namespace ss = setup_settings;

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

} // namespace

void note_gpu_run(bool active)
{
    SettingsStore store;
    if (active)
        store.setValue(key(ss::GPU_RUN_PENDING), true);
    else
        store.remove(key(ss::GPU_RUN_PENDING));
    ss::sync_now(store);
}

void note_gpu_stalled()
{
    SettingsStore store;
    store.setValue(key(ss::USE_GPU), false);
    store.setValue(key(ss::GPU_STALLED), true);
    ss::sync_now(store);
}

} // namespace veilmark
