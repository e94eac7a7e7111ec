#ifndef SKORREL_BASISPP_H
#define SKORREL_BASISPP_H

#endif
