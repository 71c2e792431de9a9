#include "norg/http/HttpsClient.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace norg::system::util::https_detail {

namespace {

std::once_flag gLibraryOnce;

// libcurl asks for the lock of one data kind at a time and may hold locks of
// several kinds at once, so each kind has its own mutex.
std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> gShareLocks;

std::mutex& shareLock(curl_lock_data data)
{
    const auto index = static_cast<std::size_t>(data);
    return gShareLocks[index < gShareLocks.size() ? index : gShareLocks.size() - 1];
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLock(data).lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLock(data).unlock(); }

} // namespace

void initLibraryOnce()
{
    std::call_once(gLibraryOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void* makeDnsShare()
{
    CURLSH* share = curl_share_init();
    if (!share)
        return nullptr;
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    return share;
}

void releaseDnsShare(void* share)
{
    if (share)
        curl_share_cleanup(static_cast<CURLSH*>(share));
}

} // namespace norg::system::util::https_detail
