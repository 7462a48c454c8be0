// Registration of the carried pictures and sound. Q_INIT_RESOURCE must be used outside any
// namespace, so qem::InitAssets() (base/app/Assets.h) calls through this function.
#include <QtGlobal>

void QemAssetsInitResource()
{
    Q_INIT_RESOURCE(qem_assets);
}
