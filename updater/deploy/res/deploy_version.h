// ArdvaneDeploy's version, for its version block and its log.
#pragma once

#define ARDVANE_DEPLOY_VERSION 1, 0, 0, 0
#define ARDVANE_DEPLOY_VERSION_TEXT "1.0.0.0"
#define ARDVANE_DEPLOY_WIDEN2(text) L##text
#define ARDVANE_DEPLOY_WIDEN(text) ARDVANE_DEPLOY_WIDEN2(text)
#define ARDVANE_DEPLOY_VERSION_TEXT_W ARDVANE_DEPLOY_WIDEN(ARDVANE_DEPLOY_VERSION_TEXT)
