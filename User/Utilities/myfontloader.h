#pragma once

#include <QMutex>
#include <QObject>

// Passed as an int: any other value is refused.
enum EM_MYFONT_TYPE_t : int {
    EM_MYFONT_MEDIUM = 0,
    EM_MYFONT_BOLD = 1,
    EM_MYFONT_REGULAR = 2,
};

// Loads the application fonts from "Font/" beside the program into Qt's application font
// database on first request and hands out their ids, so every window shares one load.
class MyFontLoader : public QObject {
    Q_OBJECT

public:
    explicit MyFontLoader(QObject* parent);
    ~MyFontLoader() override;

    static MyFontLoader* get_instance();
    static void destroy_instance();

    // The font's id, loading its file while it is not loaded; -1 when loading failed (tried
    // again at the next request) and for an unknown type.
    int load_font(EM_MYFONT_TYPE_t type);
    // True when the font was not loaded or is removed; false when the removal failed (the font
    // stays loaded) and for an unknown type.
    bool remove_font(EM_MYFONT_TYPE_t type);

private:
    int* font_id(EM_MYFONT_TYPE_t type);
    bool remove_loaded(EM_MYFONT_TYPE_t type);  // type is one of the three

    int _FontId_B = -1;
    int _FontId_R = -1;
    int _FontId_M = -1;

    static MyFontLoader* _Self;
    static QMutex _mutex;
};
