#include "rights.h"

#include <linux/securebits.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

void GiveUpAllRights()
{
    if (::geteuid() == 0) {
        // Needs CAP_SETPCAP, which root holds until the sets are cleared below.
        const int bits = ::prctl(PR_GET_SECUREBITS);
        if (bits >= 0)
            ::prctl(PR_SET_SECUREBITS, bits | SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                                           SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (cap_t none = cap_init()) {
        cap_set_proc(none);
        cap_free(none);
    }
}

}  // namespace platform
