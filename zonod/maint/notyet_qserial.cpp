// NOT BUILT YET: zone serial queries.  Until zone maintenance asks masters
// for their serials, no query carries QF_ZSERIAL and nothing reports to
// here; a result that came anyway changes nothing.  Whoever builds zone
// maintenance replaces this file with the real qserial_answer.
#include "compat/debug.h"
#include "pending_query.h"

void qserial_answer(pending_query* qp, uint32_t serial)
{
    ddt_printf(3, "qserial_answer(%d, %lu): zone maintenance not built yet\n",
               qp != nullptr ? qp->q_serialzone : -1, (unsigned long)serial);
}
