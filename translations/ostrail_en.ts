<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AppCaption</name>
    <message>
        <source>批量Ostrail工具</source>
        <translation>Ostrail Batch Tool</translation>
    </message>
</context>
<context>
    <name>ErrorDisplay</name>
    <message>
        <source>发生了未知错误，操作没有完成。</source>
        <translation>An unknown error occurred; the operation was not completed.</translation>
    </message>
</context>
<context>
    <name>JobRow</name>
    <message>
        <source>校验%1</source>
        <translation>Verifying %1</translation>
    </message>
</context>
<context>
    <name>RunApp</name>
    <message>
        <source>批量Ostrail已经运行</source>
        <translation>Ostrail Batch is already running.</translation>
    </message>
</context>
<context>
    <name>ShowWarning</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>软件名称：</source>
        <translation>Program: </translation>
    </message>
    <message>
        <source>软件版本：</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版权所有 (C) 2026 Ostrail 的作者们</source>
        <translation>Copyright (C) 2026 the Ostrail authors</translation>
    </message>
    <message>
        <source>联系方式：见随程序提供的 README 文件</source>
        <translation>Contact: see the README file that comes with Ostrail</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>TBatch</name>
    <message>
        <source>Ostrail执行结束</source>
        <translation>Ostrail has finished the batch.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TOstrailForm</name>
    <message>
        <source>批量Ostrail</source>
        <translation>Ostrail Batch</translation>
    </message>
    <message>
        <source>选择ISO文件保存路径</source>
        <translation>Choose the folder for the ISO images</translation>
    </message>
    <message>
        <source>选择BDMV所在路径</source>
        <translation>Choose a folder with BDMV movies</translation>
    </message>
    <message>
        <source>正在搜索：%1</source>
        <translation>Searching: %1</translation>
    </message>
    <message numerus="yes">
        <source>&#x3000;已找到 %n 部电影（终止执行可停止搜索）</source>
        <translation>
            <numerusform>  –  %n movie found so far (Stop ends the search)</numerusform>
            <numerusform>  –  %n movies found so far (Stop ends the search)</numerusform>
        </translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Movie folder</translation>
    </message>
    <message>
        <source>容量(GB)</source>
        <translation>Size (GiB)</translation>
    </message>
    <message>
        <source>速度(M/S)</source>
        <translation>Speed (MiB/s)</translation>
    </message>
    <message>
        <source>耗时(S)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>开始执行</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>终止执行</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>添加BDMV电影</source>
        <translation>Add BDMV movies</translation>
    </message>
    <message>
        <source>移去BDMV电影</source>
        <translation>Remove selected</translation>
    </message>
    <message>
        <source>清空BDMV电影</source>
        <translation>Clear the list</translation>
    </message>
    <message>
        <source>选择全部</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>ISO文件保存路径：</source>
        <translation>Save images to:</translation>
    </message>
    <message>
        <source>(为了达到最快的速度，ISO文件和BDMV文件最好是在不同的硬盘)</source>
        <translation>(Fastest when the images and the movies are on different disks)</translation>
    </message>
    <message>
        <source>自动补齐BDMV子文件夹</source>
        <translation>Complete BDMV folders</translation>
    </message>
    <message>
        <source>ISO文件名中的空格用.替换</source>
        <translation>Replace spaces with dots</translation>
    </message>
    <message>
        <source>写入后校验</source>
        <translation>Verify after writing</translation>
    </message>
    <message>
        <source>卷标取自电影名称</source>
        <translation>Volume label from movie</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
</context>
</TS>
