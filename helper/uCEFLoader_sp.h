#pragma once
// Start-up and shut-down of the browser application object around the program body.
//
// The object must be created after every library's own start-up has run (the C and C++
// runtimes' initialisers, every static object) and destroyed before any of that is torn
// down. A static object of our own would be initialised in an unspecified order relative
// to other translation units' statics and destroyed among them, so the bracket is an
// object that wWinMain declares first: its constructor runs once all static start-up is
// over, its destructor runs first thing after the (empty) body, before exit() runs the
// static destructors.
namespace sollix {

class uCEFLoader_sp {
public:
    uCEFLoader_sp();   // CreateGlobalCEFApp: the whole child process runs inside this
    ~uCEFLoader_sp();  // DestroyGlobalCEFApp
    uCEFLoader_sp(const uCEFLoader_sp&) = delete;
    uCEFLoader_sp& operator=(const uCEFLoader_sp&) = delete;
};

// Creates GlobalCEFApp and starts the sub-process, once; does nothing when it is set.
void CreateGlobalCEFApp();

}  // namespace sollix
