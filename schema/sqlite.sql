-- Quillmere database on SQLite. Safe to run again on an existing database.
-- Names (sites, users, departments, agent ids) compare without case. Date-times are local time
-- "YYYY-MM-DD HH:MM:SS" in TEXT columns. The server and the gateway share this file (WAL mode).

CREATE TABLE IF NOT EXISTS Sites (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Name TEXT NOT NULL COLLATE NOCASE
);
CREATE UNIQUE INDEX IF NOT EXISTS Sites_Name ON Sites (Name);

CREATE TABLE IF NOT EXISTS Users (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    DisplayName TEXT,
    UserName TEXT NOT NULL COLLATE NOCASE,
    Password TEXT,
    SiteID INTEGER NOT NULL,
    VisitorClientImgURL TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS Users_Site_UserName ON Users (SiteID, UserName);

CREATE TABLE IF NOT EXISTS Departments (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Name TEXT NOT NULL COLLATE NOCASE,
    Email TEXT,
    SiteID INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS Departments_Site_Name ON Departments (SiteID, Name);

CREATE TABLE IF NOT EXISTS UserDepartments (
    UserID INTEGER NOT NULL,
    DepartmentID INTEGER NOT NULL,
    PRIMARY KEY (UserID, DepartmentID)
);

-- IPStart and IPEnd: the address's four bytes in network order read as a little-endian unsigned
-- 32-bit number (0 to 4294967295); SQLite integers are 64-bit.
CREATE TABLE IF NOT EXISTS BlockedIPs (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    IPStart INTEGER NOT NULL,
    IPEnd INTEGER NOT NULL,
    Description TEXT,
    SiteID INTEGER NOT NULL,
    BlockType INTEGER
);
CREATE INDEX IF NOT EXISTS BlockedIPs_Site ON BlockedIPs (SiteID, IPStart, IPEnd);

-- One row per site and type, and for type 4 per agent id (SubID; NULL for the other types).
CREATE TABLE IF NOT EXISTS SiteData (
    SiteName TEXT NOT NULL COLLATE NOCASE,
    Data TEXT,
    DataType INTEGER NOT NULL,
    Digest TEXT,
    SubID TEXT COLLATE NOCASE
);
CREATE UNIQUE INDEX IF NOT EXISTS SiteData_Key
    ON SiteData (SiteName, DataType, COALESCE(SubID, '') COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS EventLog (
    SiteName TEXT NOT NULL COLLATE NOCASE,
    EventType INTEGER NOT NULL,
    EventData TEXT,
    EventTime TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS EventLog_Site_Time ON EventLog (SiteName, EventTime);

CREATE TABLE IF NOT EXISTS ChatSessions (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Transcript TEXT,
    Agents TEXT,
    TimeCalled TEXT,
    TimeAnswered TEXT,
    TimeEnded TEXT,
    SiteName TEXT COLLATE NOCASE,
    DepartmentName TEXT,
    IPAddress TEXT,
    HostName TEXT,
    DisplayName TEXT,
    VisitorKey TEXT,
    SessionData TEXT,
    VisitorID INTEGER
);
CREATE INDEX IF NOT EXISTS ChatSessions_VisitorKey ON ChatSessions (VisitorKey);
CREATE INDEX IF NOT EXISTS ChatSessions_IPAddress ON ChatSessions (IPAddress);

-- SiteID holds the site name as the request gave it, not Sites.ID.
CREATE TABLE IF NOT EXISTS Visitors (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    VisitCount INTEGER,
    FirstVisit TEXT,
    LastVisit TEXT,
    SiteID TEXT COLLATE NOCASE,
    VisitorKey TEXT,
    DisplayName TEXT,
    HostName TEXT,
    IPAddress TEXT,
    Referrer TEXT,
    GeolocationID INTEGER
);
CREATE INDEX IF NOT EXISTS Visitors_VisitorKey ON Visitors (VisitorKey);

CREATE TABLE IF NOT EXISTS VisitorSessions (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    VisitorID INTEGER NOT NULL,
    TimeAdded TEXT,
    Keywords TEXT,
    Referrer TEXT,
    FirstPage INTEGER,
    LastPage INTEGER,
    IPAddress TEXT,
    SiteName TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS VisitorSessions_Visitor ON VisitorSessions (VisitorID, TimeAdded);

-- VisitorSessionID is -1 for a visit that was not recorded.
CREATE TABLE IF NOT EXISTS VisitorTracks (
    VisitorSessionID INTEGER NOT NULL,
    TimeAccessed TEXT,
    PageID INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS VisitorTracks_Session ON VisitorTracks (VisitorSessionID);

CREATE TABLE IF NOT EXISTS Pages (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    SiteName TEXT NOT NULL COLLATE NOCASE,
    URL TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS Pages_Site_URL ON Pages (SiteName, URL);

-- One row per page and day (VisitDate "YYYY-MM-DD 00:00:00").
CREATE TABLE IF NOT EXISTS PageViews (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    SiteName TEXT NOT NULL COLLATE NOCASE,
    PageID INTEGER NOT NULL,
    VisitDate TEXT NOT NULL,
    PageCount INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS PageViews_Day ON PageViews (PageID, SiteName, VisitDate);

CREATE TABLE IF NOT EXISTS StateData (
    DataType INTEGER NOT NULL,
    Hash TEXT NOT NULL,
    StateData TEXT,
    TimeAdded TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS StateData_Hash ON StateData (DataType, Hash);
CREATE INDEX IF NOT EXISTS StateData_TimeAdded ON StateData (TimeAdded);

CREATE TABLE IF NOT EXISTS Surveys (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    SiteID INTEGER NOT NULL,
    Enabled INTEGER,
    Heading TEXT,
    SurveyType INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS Surveys_Site ON Surveys (SiteID, SurveyType);

CREATE TABLE IF NOT EXISTS SurveyQuestions (
    SurveyID INTEGER NOT NULL,
    Type INTEGER,
    Visible INTEGER,
    Required INTEGER,
    Question TEXT,
    Data TEXT,
    QuestionOrder INTEGER
);
CREATE INDEX IF NOT EXISTS SurveyQuestions_Survey ON SurveyQuestions (SurveyID, QuestionOrder);
