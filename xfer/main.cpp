// XFER, the zone transfer agent the server starts for each transfer.
#include "xfer.h"

int main(int argc, char** argv)
{
    return xfer_main(argc, argv);
}
