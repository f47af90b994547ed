<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QMessageBox</name>
    <message>
        <source>Hide Details...</source>
        <translation>Hide Details...</translation>
    </message>
    <message>
        <source>Show Details...</source>
        <translation>Show Details...</translation>
    </message>
</context>
<context>
    <name>Tarvo_Migration_Assistant</name>
    <message>
        <source>Tarvo Migration Assistant</source>
        <comment>Window title</comment>
        <translation>Tarvo Migration Assistant</translation>
    </message>
    <message>
        <source>Move your documents and settings from Dravik to Tarvo PDF Pro</source>
        <comment>Start page heading</comment>
        <translation>Move your documents and settings from Dravik to Tarvo PDF Pro</translation>
    </message>
    <message>
        <source>The assistant copies the following from Dravik into Tarvo PDF Pro:</source>
        <comment>Start page text</comment>
        <translation>The assistant copies the following from Dravik into Tarvo PDF Pro:</translation>
    </message>
    <message>
        <source>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;the PDF documents of your Library and the Library&apos;s list of documents&lt;/li&gt;&lt;li&gt;your own stamps&lt;/li&gt;&lt;li&gt;your preferences&lt;/li&gt;&lt;/ul&gt;</source>
        <comment>Start page list of what is moved</comment>
        <translation>&lt;ul style=&quot;margin-left: -20px;&quot;&gt;&lt;li&gt;the PDF documents of your Library and the Library&apos;s list of documents&lt;/li&gt;&lt;li&gt;your own stamps&lt;/li&gt;&lt;li&gt;your preferences&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
    <message>
        <source>Nothing is deleted and nothing is replaced: a document that Tarvo PDF Pro already has under the same name is left as it is, and Dravik keeps all of its data. Please quit Tarvo PDF Pro before you start.</source>
        <comment>Start page text</comment>
        <translation>Nothing is deleted and nothing is replaced: a document that Tarvo PDF Pro already has under the same name is left as it is, and Dravik keeps all of its data. Please quit Tarvo PDF Pro before you start.</translation>
    </message>
    <message>
        <source>Migration complete</source>
        <comment>Finished page heading</comment>
        <translation>Migration complete</translation>
    </message>
    <message>
        <source>Migration failed</source>
        <comment>Alert message</comment>
        <translation>Migration failed</translation>
    </message>
    <message>
        <source>Error: %@</source>
        <comment>Alert message</comment>
        <translation>Error: %@</translation>
    </message>
    <message>
        <source>Application Not Found</source>
        <comment>Alert message</comment>
        <translation>Application Not Found</translation>
    </message>
    <message>
        <source>%@ is not installed. Please check the application is installed before trying again.</source>
        <comment>Alert message</comment>
        <translation>%@ is not installed. Please check the application is installed before trying again.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Dravik. Please select which version you would like to migrate settings from.</source>
        <comment>Alert message</comment>
        <translation>It appears you have multiple versions of Dravik. Please select which version you would like to migrate settings from.</translation>
    </message>
    <message>
        <source>It appears you have multiple versions of Tarvo PDF Pro. Please select which version you would like to migrate settings to.</source>
        <comment>Alert message</comment>
        <translation>It appears you have multiple versions of Tarvo PDF Pro. Please select which version you would like to migrate settings to.</translation>
    </message>
    <message>
        <source>Quit Applications</source>
        <comment>Alert message</comment>
        <translation>Quit Applications</translation>
    </message>
    <message>
        <source>It appears that %@ is already running. Please quit it and try again.</source>
        <comment>Alert message</comment>
        <translation>It appears that %@ is already running. Please quit it and try again.</translation>
    </message>
    <message>
        <source>Library document: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Library document: %@</translation>
    </message>
    <message>
        <source>Stamp: %@</source>
        <comment>Finished page list entry</comment>
        <translation>Stamp: %@</translation>
    </message>
    <message>
        <source>Your Library documents, stamps and preferences are now in %@. You can open %@ now, or close the assistant.</source>
        <comment>Finished page text</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Your Library documents, stamps and preferences are now in %@. You can open %@ now, or close the assistant.</translation>
    </message>
    <message>
        <source>Not copied, because %@ already holds other content under these names:</source>
        <comment>Finished page list heading</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Not copied, because %@ already holds other content under these names:</translation>
    </message>
    <message>
        <source>Nothing was replaced: %@ keeps its own items under these names, and those of Dravik stay in Dravik.</source>
        <comment>Finished page list tool tip</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>Nothing was replaced: %@ keeps its own items under these names, and those of Dravik stay in Dravik.</translation>
    </message>
    <message>
        <source>%1 — %2</source>
        <comment>Pop-up item of an application whose name another one has too</comment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>Waiting for %@ to quit…</source>
        <comment>Start page text</comment>
        <translation>Waiting for %@ to quit…</translation>
    </message>
    <message>
        <source>Copying Library documents…</source>
        <comment>Progress sheet text</comment>
        <translation>Copying Library documents…</translation>
    </message>
    <message>
        <source>Copying stamps…</source>
        <comment>Progress sheet text</comment>
        <translation>Copying stamps…</translation>
    </message>
    <message>
        <source>Copying preferences…</source>
        <comment>Progress sheet text</comment>
        <translation>Copying preferences…</translation>
    </message>
    <message>
        <source>Checking the copies…</source>
        <comment>Progress sheet text</comment>
        <translation>Checking the copies…</translation>
    </message>
    <message>
        <source>Writing the copies to the disk…</source>
        <comment>Progress sheet text</comment>
        <translation>Writing the copies to the disk…</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <comment>Progress sheet text</comment>
        <translation>Stopping…</translation>
    </message>
    <message numerus="yes">
        <source>%1 of %Ln file(s), %2 of %3 copied</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>%1 of %Ln file, %2 of %3 copied</numerusform>
            <numerusform>%1 of %Ln files, %2 of %3 copied</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln second(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>About %Ln second left</numerusform>
            <numerusform>About %Ln seconds left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minute(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>About %Ln minute left</numerusform>
            <numerusform>About %Ln minutes left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln hour(s) left</source>
        <comment>Progress sheet text</comment>
        <translation>
            <numerusform>About %Ln hour left</numerusform>
            <numerusform>About %Ln hours left</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <comment>Button title</comment>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <source>Stop the migration?</source>
        <comment>Alert message</comment>
        <translation>Stop the migration?</translation>
    </message>
    <message>
        <source>What has been copied so far stays. Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>What has been copied so far stays. Running the assistant again finishes the rest.</translation>
    </message>
    <message>
        <source>&amp;Continue</source>
        <comment>Button title</comment>
        <translation>&amp;Continue</translation>
    </message>
    <message>
        <source>Migration stopped</source>
        <comment>Alert message</comment>
        <translation>Migration stopped</translation>
    </message>
    <message numerus="yes">
        <source>%Ln document(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln document</numerusform>
            <numerusform>%Ln documents</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln stamp(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln stamp</numerusform>
            <numerusform>%Ln stamps</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln setting(s)</source>
        <comment>Finished page count</comment>
        <translation>
            <numerusform>%Ln setting</numerusform>
            <numerusform>%Ln settings</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 copied.</source>
        <comment>Finished page text</comment>
        <translation>%1 copied.</translation>
    </message>
    <message>
        <source>Nothing new to copy.</source>
        <comment>Finished page text</comment>
        <translation>Nothing new to copy.</translation>
    </message>
    <message>
        <source>Already there: %1.</source>
        <comment>Finished page text</comment>
        <translation>Already there: %1.</translation>
    </message>
    <message>
        <source>Kept, because the target holds other content under the same name: %1.</source>
        <comment>Finished page text</comment>
        <translation>Kept, because the target holds other content under the same name: %1.</translation>
    </message>
    <message>
        <source>%1

Running the assistant again finishes the rest.</source>
        <comment>Alert message</comment>
        <translation>%1

Running the assistant again finishes the rest.</translation>
    </message>
    <message>
        <source>Nothing was copied before the stop.</source>
        <comment>Alert message</comment>
        <translation>Nothing was copied before the stop.</translation>
    </message>
    <message>
        <source>Another migration into this home is running</source>
        <comment>Alert message</comment>
        <translation>Another migration into this home is running</translation>
    </message>
    <message>
        <source>Ca&amp;ncel</source>
        <comment>Button title</comment>
        <translation>Ca&amp;ncel</translation>
    </message>
    <message>
        <source>&amp;Migrate</source>
        <comment>Button title</comment>
        <translation>&amp;Migrate</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <comment>Button title</comment>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Open %@</source>
        <comment>Button title</comment>
        <extracomment>%@ is the name of the application the data went to</extracomment>
        <translation>&amp;Open %@</translation>
    </message>
    <message>
        <source>&amp;Continue Migration</source>
        <comment>Button title</comment>
        <translation>&amp;Continue Migration</translation>
    </message>
    <message>
        <source>&amp;Quit Applications and Migrate</source>
        <comment>Button title</comment>
        <translation>&amp;Quit Applications and Migrate</translation>
    </message>
</context>
</TS>
